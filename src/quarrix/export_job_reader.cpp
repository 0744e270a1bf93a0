#include "quarrix/export_job_reader.h"

#include <set>

#include "base/strings.h"
#include "json/events.h"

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

// The events of the document. Depth counts the open objects and arrays:
// members of the record sit at depth 1, names of download_content at depth 2.
// Returning Give() stops the reading: the document is the general decoder's.
class Handler : public json::Events {
 public:
  JobFields fields;

  bool ObjectBegin() override {
    if (depth_ == 1 && field_ == Field::kContent) {
      content_open_ = true;
      if (!fields.download_content) fields.download_content.emplace();
    } else if (Known() || InContent()) {
      return Give();
    }
    ++depth_;
    return true;
  }
  bool ObjectEnd() override {
    if (--depth_ == 1) content_open_ = false;
    return true;
  }
  bool ArrayBegin() override {
    if (depth_ == 0 || Known() || InContent()) return Give();
    ++depth_;
    return true;
  }
  bool ArrayEnd() override {
    --depth_;
    return true;
  }
  bool KeyPart(std::string_view s) override {
    if (depth_ == 1 || InContent()) key_.append(s);
    return true;
  }
  bool Key(std::string_view s) override {
    if (depth_ != 1 && !InContent()) return true;
    key_.append(s);
    if (depth_ == 1) {
      // A repeated name keeps one of its values in the document: which one
      // is for the general decoder to say.
      if (!top_keys_.insert(key_).second) return Give();
      field_ = FieldOf(key_);
      key_.clear();
    }
    return true;
  }
  bool StringPart(std::string_view s) override {
    if (depth_ == 1 && Known()) text_.append(s);
    return true;
  }
  bool String(std::string_view s) override {
    if (depth_ == 0 || InContent()) return Give();
    if (depth_ > 1 || !Known()) return true;
    text_.append(s);
    std::optional<std::string>* into = TextField();
    if (!into) return Give();
    *into = std::move(text_);
    text_.clear();
    return true;
  }
  bool Int64(int64_t v) override {
    if (InContent()) return Name(v);
    if (depth_ == 0 || (depth_ == 1 && Known() && field_ != Field::kPrice)) return Give();
    if (depth_ == 1 && field_ == Field::kPrice) fields.price = v;
    return true;
  }
  bool Uint64(uint64_t) override { return Other(); }
  bool Double(double) override { return Other(); }
  bool Bool(bool) override { return Other(); }
  bool Null() override {
    if (depth_ == 0) fields.null = true;
    if (InContent()) return Name(0);  // a null number decodes as 0
    return true;
  }

 private:
  bool Known() const { return depth_ == 1 && field_ != Field::kOther; }
  bool InContent() const { return depth_ == 2 && content_open_; }
  // Any value but null, a string or an integer where one is decoded.
  bool Other() { return depth_ == 0 || Known() || InContent() ? Give() : true; }
  static bool Give() { return false; }
  bool Name(int64_t v) {
    bool added = fields.download_content->insert_or_assign(std::move(key_), v).second;
    key_.clear();
    return added ? true : Give();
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
  Handler h;
  if (!json::ReadEvents(text, h)) return std::nullopt;
  // A document that is one scalar other than null is not a record.
  return std::move(h.fields);
}

}  // namespace quarrix
