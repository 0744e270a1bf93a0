#include "quarrix/export_job_reader.h"

#include <boost/json/basic_parser_impl.hpp>

#include <set>

#include "base/strings.h"

namespace quarrix {
namespace {

enum class Field { kOther, kId, kStatus, kDownloadUrl, kPreviewUrl, kContent, kPrice };

Field FieldOf(std::string_view key) {
  using base::EqualFold;
  if (EqualFold(key, "id")) return Field::kId;
  if (EqualFold(key, "status")) return Field::kStatus;
  if (EqualFold(key, "download_url")) return Field::kDownloadUrl;
  if (EqualFold(key, "preview_url")) return Field::kPreviewUrl;
  if (EqualFold(key, "download_content")) return Field::kContent;
  if (EqualFold(key, "price")) return Field::kPrice;
  return Field::kOther;
}

// The parser's handler. Depth counts the open objects and arrays: members
// of the record sit at depth 1, names of download_content at depth 2.
// Returning Give() stops the parse: the document is the general decoder's.
class Handler {
 public:
  static constexpr size_t max_object_size = size_t(-1);
  static constexpr size_t max_array_size = size_t(-1);
  static constexpr size_t max_key_size = size_t(-1);
  static constexpr size_t max_string_size = size_t(-1);
  using ec = boost::system::error_code;

  JobFields fields;
  bool gave_up = false;

  bool on_document_begin(ec&) { return true; }
  bool on_document_end(ec&) { return true; }
  bool on_object_begin(ec& e) {
    if (depth_ == 1 && field_ == Field::kContent) {
      content_open_ = true;
      if (!fields.download_content) fields.download_content.emplace();
    } else if (Known() || InContent()) {
      return Give(e);
    }
    ++depth_;
    return true;
  }
  bool on_object_end(size_t, ec&) {
    if (--depth_ == 1) content_open_ = false;
    return true;
  }
  bool on_array_begin(ec& e) {
    if (depth_ == 0 || Known() || InContent()) return Give(e);
    ++depth_;
    return true;
  }
  bool on_array_end(size_t, ec&) {
    --depth_;
    return true;
  }
  bool on_key_part(std::string_view s, size_t, ec&) {
    if (depth_ == 1 || InContent()) key_.append(s);
    return true;
  }
  bool on_key(std::string_view s, size_t, ec& e) {
    if (depth_ != 1 && !InContent()) return true;
    key_.append(s);
    if (depth_ == 1) {
      // A repeated name keeps one of its values in the document: which one
      // is for the general decoder to say.
      if (!top_keys_.insert(key_).second) return Give(e);
      field_ = FieldOf(key_);
      key_.clear();
    }
    return true;
  }
  bool on_string_part(std::string_view s, size_t, ec&) {
    if (depth_ == 1 && Known()) text_.append(s);
    return true;
  }
  bool on_string(std::string_view s, size_t, ec& e) {
    if (depth_ == 0 || InContent()) return Give(e);
    if (depth_ > 1 || !Known()) return true;
    text_.append(s);
    std::optional<std::string>* into = TextField();
    if (!into) return Give(e);
    *into = std::move(text_);
    text_.clear();
    return true;
  }
  bool on_number_part(std::string_view, ec&) { return true; }
  bool on_int64(int64_t v, std::string_view, ec& e) {
    if (InContent()) return Name(v, e);
    if (depth_ == 0 || (depth_ == 1 && Known() && field_ != Field::kPrice)) return Give(e);
    if (depth_ == 1 && field_ == Field::kPrice) fields.price = v;
    return true;
  }
  bool on_uint64(uint64_t, std::string_view, ec& e) { return Other(e); }
  bool on_double(double, std::string_view, ec& e) { return Other(e); }
  bool on_bool(bool, ec& e) { return Other(e); }
  bool on_null(ec& e) {
    if (depth_ == 0) fields.null = true;
    if (InContent()) return Name(0, e);  // a null number decodes as 0
    return true;
  }
  bool on_comment_part(std::string_view, ec&) { return true; }
  bool on_comment(std::string_view, ec&) { return true; }

 private:
  bool Known() const { return depth_ == 1 && field_ != Field::kOther; }
  bool InContent() const { return depth_ == 2 && content_open_; }
  // Any value but null, a string or an integer where one is decoded.
  bool Other(ec& e) { return depth_ == 0 || Known() || InContent() ? Give(e) : true; }
  bool Give(ec& e) {
    gave_up = true;
    e = boost::json::error::exception;
    return false;
  }
  bool Name(int64_t v, ec& e) {
    bool added = fields.download_content->insert_or_assign(std::move(key_), v).second;
    key_.clear();
    return added ? true : Give(e);
  }
  std::optional<std::string>* TextField() {
    switch (field_) {
      case Field::kId: return &fields.id;
      case Field::kStatus: return &fields.status;
      case Field::kDownloadUrl: return &fields.download_url;
      case Field::kPreviewUrl: return &fields.preview_url;
      default: return nullptr;
    }
  }

  int depth_ = 0;
  Field field_ = Field::kOther;
  bool content_open_ = false;
  std::string key_, text_;
  std::set<std::string> top_keys_;
};

}  // namespace

std::optional<JobFields> ReadJobFields(std::string_view text) {
  boost::json::parse_options opt;
  opt.max_depth = 1000;  // as the general decoder
  boost::json::basic_parser<Handler> parser(opt);
  boost::system::error_code e;
  size_t used = parser.write_some(false, text.data(), text.size(), e);
  if (e || used != text.size() || !parser.done()) return std::nullopt;
  Handler& h = parser.handler();
  if (h.gave_up) return std::nullopt;
  // A document that is one scalar other than null is not a record.
  return std::move(h.fields);
}

}  // namespace quarrix
