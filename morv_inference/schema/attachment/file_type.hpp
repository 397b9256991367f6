// Telling what kind of file a run of bytes is.
//
// Three sources, consulted in this order by the attachment constructors:
//   1. `match_signature`: a table of magic numbers of common formats; when it
//      knows the bytes it gives both the extension and the MIME type.
//   2. `sniff_mime_type`: libmagic in MIME-type mode ("type/subtype", no
//      parameters).
//   3. `guess_extension`: the conventional extension of a MIME type, with its
//      leading dot (".png"), or nothing when the type is unknown to us.
// All functions are safe to call from several threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morv_inference::schema::attachment {

struct FileKind {
  std::string extension;  // without a dot, e.g. "png"
  std::string mime_type;
};

std::optional<FileKind> match_signature(std::string_view bytes);

// Throws morv_core::RuntimeError when libmagic cannot be opened or fails.
std::string sniff_mime_type(std::string_view bytes);

std::optional<std::string> guess_extension(std::string_view mime_type);

}  // namespace morv_inference::schema::attachment
