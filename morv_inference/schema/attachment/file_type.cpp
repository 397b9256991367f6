/*
 * Recognises file types from content bytes and maps MIME types to file extensions. The three
 * public functions do not call one another, so the caller decides in which order to try them. The
 * signature match and the extension lookup return an empty optional for anything they do not know,
 * while the libmagic sniff throws when the library cannot answer. The signature table is built
 * once and only read afterwards, so threads share it; the libmagic handle is kept per thread.
 */
#include "morv_inference/schema/attachment/file_type.hpp"

#include <magic.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <utility>
#include <vector>

#include "morv_core/ascii.hpp"
#include "morv_core/errors.hpp"

namespace morv_inference::schema::attachment {
namespace {

// The size test has to come first: substr throws when the offset lies past the end, and a short
// input should simply fail to match. A tar check for "ustar" at offset 257 therefore needs at
// least 262 bytes.
bool has_at(std::string_view bytes, std::size_t offset, std::string_view magic) {
  return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

bool starts_with(std::string_view bytes, std::string_view magic) {
  return has_at(bytes, 0, magic);
}

using namespace std::string_view_literals;

// RIFF and FORM containers name their payload at offset 8.
bool riff_of(std::string_view bytes, std::string_view form) {
  // Bytes 4 to 7 hold the chunk size, which differs from file to file, so they are skipped rather
  // than compared.
  return starts_with(bytes, "RIFF") && has_at(bytes, 8, form);
}

// ISO base media files carry "ftyp" and a major brand at offset 4.
std::optional<std::string_view> ftyp_brand(std::string_view bytes) {
  // Finding "ftyp" proves only that 8 bytes exist, so the second test ensures that the brand has
  // all four of its characters. The returned view points into the caller's buffer and is valid
  // only as long as that buffer.
  if (!has_at(bytes, 4, "ftyp") || bytes.size() < 12) {
    return std::nullopt;
  }
  return bytes.substr(8, 4);
}

// Only the major brand counts; the compatible brands that follow it are not read. A brand outside
// the table gives an empty result, and match_signature then goes on to its general table.
std::optional<FileKind> match_iso_media(std::string_view bytes) {
  const auto brand = ftyp_brand(bytes);
  if (!brand) {
    return std::nullopt;
  }
  struct Entry {
    std::string_view brand;
    std::string_view extension;
    std::string_view mime_type;
  };
  // Brands are compared as exactly four bytes, so the padding spaces in "M4A " and "qt  " are
  // significant.
  static constexpr std::array<Entry, 20> kBrands{{
      {"avif", "avif", "image/avif"}, {"avis", "avif", "image/avif"},
      {"heic", "heic", "image/heic"}, {"heix", "heic", "image/heic"},
      {"mif1", "heic", "image/heif"}, {"msf1", "heic", "image/heif"},
      {"M4A ", "m4a", "audio/mp4"},   {"M4B ", "m4a", "audio/mp4"},
      {"M4V ", "m4v", "video/x-m4v"}, {"qt  ", "mov", "video/quicktime"},
      {"3gp4", "3gp", "video/3gpp"},  {"3gp5", "3gp", "video/3gpp"},
      {"3g2a", "3g2", "video/3gpp2"}, {"isom", "mp4", "video/mp4"},
      {"iso2", "mp4", "video/mp4"},   {"mp41", "mp4", "video/mp4"},
      {"mp42", "mp4", "video/mp4"},   {"avc1", "mp4", "video/mp4"},
      {"dash", "mp4", "video/mp4"},   {"MSNV", "mp4", "video/mp4"},
  }};
  for (const Entry& entry : kBrands) {
    if (*brand == entry.brand) {
      return FileKind{std::string(entry.extension), std::string(entry.mime_type)};
    }
  }
  return std::nullopt;
}

// Matroska and WebM share the EBML header and differ by their doc type.
std::optional<FileKind> match_ebml(std::string_view bytes) {
  if (!starts_with(bytes, "\x1A\x45\xDF\xA3"sv)) {
    return std::nullopt;
  }
  // The doc type is found by a plain text search in the first 64 bytes instead of parsing the EBML
  // elements. Any file with this header but without "webm" in that range is reported as Matroska.
  const std::string_view head = bytes.substr(0, std::min<std::size_t>(bytes.size(), 64));
  if (head.find("webm") != std::string_view::npos) {
    return FileKind{"webm", "video/webm"};
  }
  return FileKind{"mkv", "video/x-matroska"};
}

// Handles MP3 data that starts directly with an audio frame; files with a leading ID3 tag match
// their own table entry. Two bytes are weak evidence, which is why this matcher stands last in the
// table.
bool is_mp3_frame(std::string_view bytes) {
  if (bytes.size() < 2) {
    return false;
  }
  // Plain char may be signed, in which case the byte 0xFF would read as -1 and never equal 0xFF,
  // hence the casts.
  const auto first = static_cast<unsigned char>(bytes[0]);
  const auto second = static_cast<unsigned char>(bytes[1]);
  return first == 0xFF && (second == 0xFB || second == 0xF3 || second == 0xF2);
}

struct Signature {
  std::function<bool(std::string_view)> matches;
  std::string_view extension;
  std::string_view mime_type;
};

// The closure copies the view, not the characters, so `magic` must outlive the table; string
// literals do.
std::function<bool(std::string_view)> prefix(std::string_view magic) {
  return [magic](std::string_view bytes) { return starts_with(bytes, magic); };
}

// The first matching entry wins, so a new entry's position matters. Magics containing a zero byte
// need the sv suffix: without it "\0\0\1\0" would become an empty view, which matches every input.
// Two literals are split after a hex escape because the escape would otherwise swallow following
// hex digits, as in "\x7F" before "ELF".
const std::vector<Signature>& signatures() {
  // Ordered so that more specific signatures come before looser ones.
  static const std::vector<Signature> table = {
      {prefix("\x89PNG\r\n\x1A\n"sv), "png", "image/png"},
      {prefix("\xFF\xD8\xFF"sv), "jpg", "image/jpeg"},
      {prefix("GIF8"), "gif", "image/gif"},
      {[](std::string_view b) { return riff_of(b, "WEBP"); }, "webp", "image/webp"},
      {prefix("II*\0"sv), "tif", "image/tiff"},
      {prefix("MM\0*"sv), "tif", "image/tiff"},
      {prefix("8BPS"), "psd", "image/vnd.adobe.photoshop"},
      {prefix("\0\0\1\0"sv), "ico", "image/x-icon"},
      {prefix("\xFF\x0A"sv), "jxl", "image/jxl"},
      {prefix("%PDF"), "pdf", "application/pdf"},
      {[](std::string_view b) { return riff_of(b, "WAVE"); }, "wav", "audio/x-wav"},
      {[](std::string_view b) { return riff_of(b, "AVI "); }, "avi", "video/x-msvideo"},
      {[](std::string_view b) { return starts_with(b, "FORM") && has_at(b, 8, "AIFF"); }, "aiff",
       "audio/x-aiff"},
      {prefix("fLaC"), "flac", "audio/x-flac"},
      {prefix("OggS"), "ogg", "audio/ogg"},
      {prefix("MThd"), "mid", "audio/midi"},
      {prefix("#!AMR"), "amr", "audio/amr"},
      {prefix("ID3"), "mp3", "audio/mpeg"},
      {prefix("FLV\x01"sv), "flv", "video/x-flv"},
      {prefix("\0\0\1\xBA"sv), "mpg", "video/mpeg"},
      {prefix("\0\0\1\xB3"sv), "mpg", "video/mpeg"},
      {prefix("PK\x03\x04"sv), "zip", "application/zip"},
      {prefix("PK\x05\x06"sv), "zip", "application/zip"},
      {prefix("PK\x07\x08"sv), "zip", "application/zip"},
      {prefix("\x1F\x8B"sv), "gz", "application/gzip"},
      {prefix("BZh"), "bz2", "application/x-bzip2"},
      {prefix("7z\xBC\xAF\x27\x1C"sv), "7z", "application/x-7z-compressed"},
      {prefix("Rar!\x1A\x07"sv), "rar", "application/vnd.rar"},
      {prefix("\xFD"
              "7zXZ\0"sv),
       "xz", "application/x-xz"},
      {prefix("\x28\xB5\x2F\xFD"sv), "zst", "application/zstd"},
      {[](std::string_view b) { return has_at(b, 257, "ustar"); }, "tar", "application/x-tar"},
      {prefix("{\\rtf"), "rtf", "application/rtf"},
      {prefix("SQLite format 3\0"sv), "sqlite", "application/vnd.sqlite3"},
      {prefix("\x7F"
              "ELF"sv),
       "elf", "application/x-executable"},
      {prefix("\0asm"sv), "wasm", "application/wasm"},
      {prefix("wOFF"), "woff", "font/woff"},
      {prefix("wOF2"), "woff2", "font/woff2"},
      {prefix("\0\1\0\0\0"sv), "ttf", "font/ttf"},
      {prefix("OTTO"), "otf", "font/otf"},
      {prefix("MZ"), "exe", "application/x-msdownload"},
      {prefix("BM"), "bmp", "image/bmp"},
      {is_mp3_frame, "mp3", "audio/mpeg"},
  };
  return table;
}

// One libmagic handle per thread: handles are not safe to share, and loading
// the database once per thread keeps sniffing cheap.
class MagicHandle {
 public:
  // A failed load does not throw here; the null cookie marks the handle as unusable and sniff
  // reports the saved reason.
  MagicHandle() : cookie_(magic_open(MAGIC_MIME_TYPE)) {
    if (cookie_ != nullptr && magic_load(cookie_, nullptr) != 0) {
      // The error text belongs to the cookie, so it is copied before the cookie is closed.
      error_ = magic_error(cookie_) != nullptr ? magic_error(cookie_) : "cannot load database";
      magic_close(cookie_);
      cookie_ = nullptr;
    }
  }
  ~MagicHandle() {
    if (cookie_ != nullptr) {
      magic_close(cookie_);
    }
  }
  // A copy would close the same cookie a second time.
  MagicHandle(const MagicHandle&) = delete;
  MagicHandle& operator=(const MagicHandle&) = delete;

  // The returned text is owned by the handle and may be overwritten by the next call, so it leaves
  // as a std::string copy. The length is passed explicitly, so zero bytes in the content do not
  // end it.
  std::string sniff(std::string_view bytes) {
    if (cookie_ == nullptr) {
      throw morv_core::RuntimeError("libmagic is unavailable: " + error_);
    }
    const char* type = magic_buffer(cookie_, bytes.data(), bytes.size());
    if (type == nullptr) {
      const char* error = magic_error(cookie_);
      throw morv_core::RuntimeError(std::string("libmagic failed: ") +
                                    (error != nullptr ? error : "unknown error"));
    }
    return type;
  }

 private:
  magic_t cookie_;
  std::string error_;
};

// The MIME type comes first and the extension carries its dot, the reverse of Signature and
// FileKind, which put a dotless extension first. All members are text, so swapped values would
// still compile. MIME types must be entered in lower case, since guess_extension lowers only its
// argument.
struct ExtensionEntry {
  std::string_view mime_type;
  std::string_view extension;
};

// The preferred extension of common MIME types.
constexpr ExtensionEntry kExtensions[] = {
    {"application/gzip", ".gz"},
    {"application/json", ".json"},
    {"application/javascript", ".js"},
    {"application/msword", ".doc"},
    {"application/octet-stream", ".bin"},
    {"application/pdf", ".pdf"},
    {"application/postscript", ".ps"},
    {"application/rtf", ".rtf"},
    {"application/vnd.ms-excel", ".xls"},
    {"application/vnd.ms-powerpoint", ".ppt"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"application/vnd.rar", ".rar"},
    {"application/vnd.sqlite3", ".sqlite"},
    {"application/wasm", ".wasm"},
    {"application/x-7z-compressed", ".7z"},
    {"application/x-bzip2", ".bz2"},
    {"application/x-msdownload", ".exe"},
    {"application/x-sh", ".sh"},
    {"application/x-tar", ".tar"},
    {"application/x-xz", ".xz"},
    {"application/xml", ".xml"},
    {"application/zip", ".zip"},
    {"application/zstd", ".zst"},
    {"audio/aac", ".aac"},
    {"audio/flac", ".flac"},
    {"audio/midi", ".mid"},
    {"audio/mp4", ".m4a"},
    {"audio/mpeg", ".mp3"},
    {"audio/ogg", ".ogg"},
    {"audio/wav", ".wav"},
    {"audio/webm", ".weba"},
    {"audio/x-aiff", ".aiff"},
    {"audio/x-flac", ".flac"},
    {"audio/x-wav", ".wav"},
    {"font/otf", ".otf"},
    {"font/ttf", ".ttf"},
    {"font/woff", ".woff"},
    {"font/woff2", ".woff2"},
    {"image/avif", ".avif"},
    {"image/bmp", ".bmp"},
    {"image/gif", ".gif"},
    {"image/heic", ".heic"},
    {"image/jpeg", ".jpg"},
    {"image/png", ".png"},
    {"image/svg+xml", ".svg"},
    {"image/tiff", ".tiff"},
    {"image/webp", ".webp"},
    {"image/x-icon", ".ico"},
    {"text/css", ".css"},
    {"text/csv", ".csv"},
    {"text/html", ".html"},
    {"text/javascript", ".js"},
    {"text/markdown", ".md"},
    {"text/plain", ".txt"},
    {"text/xml", ".xml"},
    {"video/mp4", ".mp4"},
    {"video/mpeg", ".mpeg"},
    {"video/quicktime", ".mov"},
    {"video/webm", ".webm"},
    {"video/x-matroska", ".mkv"},
    {"video/x-msvideo", ".avi"},
    {"video/3gpp", ".3gp"},
};

}  // namespace

std::optional<FileKind> match_signature(std::string_view bytes) {
  // The media check must precede the table: a file whose ftyp box is 256 bytes long starts with 00
  // 00 01 00, which is also the icon signature. Empty input matches nothing and ends in the empty
  // result.
  if (auto kind = match_iso_media(bytes)) {
    return kind;
  }
  if (auto kind = match_ebml(bytes)) {
    return kind;
  }
  for (const Signature& signature : signatures()) {
    if (signature.matches(bytes)) {
      return FileKind{std::string(signature.extension), std::string(signature.mime_type)};
    }
  }
  return std::nullopt;
}

std::string sniff_mime_type(std::string_view bytes) {
  // Constructed on a thread's first call and closed when the thread ends. If loading the database
  // failed, every later call on that thread throws as well.
  thread_local MagicHandle handle;
  return handle.sniff(bytes);
}

// The whole string must match, ignoring ASCII case: "IMAGE/PNG" gives ".png", but "text/html;
// charset=utf-8" gives nothing, so parameters have to be removed beforehand. Results can differ
// from the signature table, which uses "tif" where this gives ".tiff".
std::optional<std::string> guess_extension(std::string_view mime_type) {
  const std::string key = morv_core::ascii_lower(mime_type);
  for (const ExtensionEntry& entry : kExtensions) {
    if (entry.mime_type == key) {
      return std::string(entry.extension);
    }
  }
  return std::nullopt;
}

}  // namespace morv_inference::schema::attachment
