#include "quarrix/export_job.h"

#include "base/strings.h"
#include "http/lenient_url.h"
#include "json/reader.h"
#include "quarrix/export_job_reader.h"

namespace quarrix {
namespace {

Status ParseUrlInto(const std::string& text, Url& out) {
  if (text.empty()) return Ok();
  // Read as leniently as the service writes them: what a strict parser
  // refuses in a path or query is percent-encoded, not an error.
  QUARRIX_ASSIGN_OR_RETURN(out, ParseLenientUrl(text));
  return Ok();
}

// Takes what the fast reader found; the rules are those of the general
// decoder below.
quarrix::Status TakeFields(ExportJob& job, JobFields f) {
  if (f.null) return Ok();
  if (f.id) job.Id = std::move(*f.id);
  if (f.status) job.Status = std::move(*f.status);
  if (f.download_content) {
    if (job.Download_content.empty()) {
      job.Download_content = std::move(*f.download_content);
    } else {
      for (auto& [name, n] : *f.download_content) job.Download_content.insert_or_assign(name, n);
    }
  }
  if (f.price) job.Price = *f.price;
  QUARRIX_RETURN_IF_ERROR(ParseUrlInto(f.download_url.value_or(""), job.Download_url));
  return ParseUrlInto(f.preview_url.value_or(""), job.Preview_url);
}

}  // namespace

bool ValidJobId(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (size_t i = 0; i < id.size();) {
    auto [r, len] = base::DecodeRune(id, i);
    bool control = (r >= 0 && r < 0x20) || (r >= 0x7F && r <= 0x9F);
    if (control || r == '/' || r == '\\') return false;
    i += len;
  }
  return true;
}

Error InvalidJobId(std::string_view id) {
  return Error(ErrorCode::kInvalidArgument, "invalid export job id " + base::Quote(id));
}

quarrix::Status ExportJob::UnmarshalJSON(std::string_view data) {
  // A long listing of files would cost many times its size as a document.
  if (auto fields = ReadJobFields(data)) return TakeFields(*this, std::move(*fields));
  QUARRIX_ASSIGN_OR_RETURN(auto parsed, json::Parse(data));
  if (parsed.IsNull()) return Ok();  // nothing to fill
  if (!parsed.IsObject()) {
    return Fail("json: cannot decode " + std::string(json::KindName(parsed)) + " into ExportJob");
  }
  std::string download_text, preview_text;
  // Members in document order, so that of two keys for one field the later wins.
  for (const auto& [key, v] : parsed.Members()) {
    quarrix::Status st = Ok();
    if (base::EqualFold(key, "id")) st = json::DecodeString(v, "id", Id);
    else if (base::EqualFold(key, "status")) st = json::DecodeString(v, "status", Status);
    // The URLs arrive as text (a string, or null for none) and are parsed below.
    else if (base::EqualFold(key, "download_url")) st = json::DecodeString(v, "download_url", download_text);
    else if (base::EqualFold(key, "preview_url")) st = json::DecodeString(v, "preview_url", preview_text);
    else if (base::EqualFold(key, "download_content")) st = json::DecodeInt64Map(v, "download_content", Download_content);
    else if (base::EqualFold(key, "price")) st = json::DecodeInt64(v, "price", Price);
    QUARRIX_RETURN_IF_ERROR(st);
  }
  QUARRIX_RETURN_IF_ERROR(ParseUrlInto(download_text, Download_url));
  return ParseUrlInto(preview_text, Preview_url);
}

}  // namespace quarrix
