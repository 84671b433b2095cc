#include "upload_form.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace crash {
namespace reporter {
namespace {

constexpr char kCrLf[] = "\r\n";

std::string PartHeader(const std::string& boundary, const std::string& name) {
  return "--" + boundary + kCrLf + "Content-Disposition: form-data; name=\"" +
         EscapeDispositionText(name) + "\"";
}

}  // namespace

std::string PercentEscape(const std::string& text, const char* special) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (c == '\0' || std::strchr(special, c) == nullptr) {
      out += c;
      continue;
    }
    const unsigned char byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

std::string PercentUnescape(const std::string& text, const char* special) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const char decoded = static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      if (decoded != '\0' && std::strchr(special, decoded) != nullptr &&
          PercentEscape(std::string(1, decoded), special) == text.substr(i, 3)) {
        out += decoded;
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string EscapeDispositionText(const std::string& text) { return PercentEscape(text, "\"\r\n"); }

std::string MakeBoundary(const uint8_t (&random)[kBoundaryRandomBytes]) {
  static const char kHex[] = "0123456789abcdef";
  std::string boundary = "crash_reporter-";
  for (uint8_t byte : random) {
    boundary += kHex[byte >> 4];
    boundary += kHex[byte & 0xF];
  }
  return boundary;
}

UploadForm ComposeUploadForm(const std::vector<FormField>& fields, const std::string& file_field,
                             const std::string& file_name, const std::string& boundary,
                             const std::vector<std::string>& more_files) {
  UploadForm form;
  form.content_type = "multipart/form-data; boundary=" + boundary;
  for (const FormField& field : fields) {
    form.head += PartHeader(boundary, field.name) + kCrLf + kCrLf + field.value + kCrLf;
  }
  form.head += PartHeader(boundary, file_field) + "; filename=\"" +
               EscapeDispositionText(file_name) + "\"" + kCrLf + "Content-Type: " +
               kDumpContentType + kCrLf + kCrLf;
  for (const std::string& name : more_files) {
    form.file_heads.push_back(kCrLf + PartHeader(boundary, name) + "; filename=\"" +
                              EscapeDispositionText(name) + "\"" + kCrLf + "Content-Type: " +
                              kDumpContentType + kCrLf + kCrLf);
  }
  form.tail = std::string(kCrLf) + "--" + boundary + "--" + kCrLf;
  return form;
}

std::vector<FormField> DumpFormFields(const Settings& settings) {
  std::vector<FormField> fields = {
      {Utf8(kFieldProduct), Utf8(settings.product)},
      {Utf8(kFieldVersion), Utf8(settings.version)},
      {Utf8(kFieldPid), Utf8(settings.pid)},
  };
  for (const Annotation& annotation : settings.annotations) {
    fields.push_back({Utf8(annotation.first), Utf8(annotation.second)});
  }
  return fields;
}

}  // namespace reporter
}  // namespace crash
