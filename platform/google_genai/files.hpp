// The files service of the Gen AI client (Gemini Developer API only).
//
//   UploadFileConfig config{.mime_type = "video/mp4"};
//   Json file = co_await client.files().upload(bytes, std::move(config));
//   while (file["state"] == "PROCESSING") file = co_await client.files().get(file["name"]);
//   // file["uri"] is what a request's "file_data" names
//
// `upload` speaks the resumable upload protocol in its two steps: a "start"
// request to {base}/upload/v1beta/files announcing the size and type, whose
// answer names the upload URL in "X-Goog-Upload-URL", then one "upload,
// finalize" request carrying the bytes. The upload URL must lie on the
// client's own origin: the request carries the API key, which no other host
// may see. It returns the File record ({"name": "files/...", "uri", "state",
// "mimeType", ...}) in the service's names. `get` reads the record again by
// its name ("files/abc").
//
// Throws: `morv_core::ValueError` for a name that is not "files/<id>";
// "google.genai.errors.APIError" for an answer without an upload URL, with
// one on another origin, or without a file; the client's status and
// transport errors for the requests.
//
// `list` reads one page of the stored files (`page_token` names a later one);
// `delete_` removes a file by its name. The service offers no download of an
// uploaded file.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "morv_core/json.hpp"
#include "platform/google_genai/resources.hpp"

namespace platform::google_genai {

class Client;

struct UploadFileConfig {
  std::string mime_type;
  std::optional<std::string> display_name;
};

class Files {
 public:
  explicit Files(Client& client) : client_(client) {}

  boost::asio::awaitable<morv_core::Json> upload(std::string data, UploadFileConfig config);
  boost::asio::awaitable<morv_core::Json> get(std::string name);
  boost::asio::awaitable<Page> list(ListConfig config = {});
  // `delete` is a C++ keyword.
  boost::asio::awaitable<void> delete_(std::string name);

 private:
  Client& client_;
};

}  // namespace platform::google_genai
