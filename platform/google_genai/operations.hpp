// The long-running operations of the Gen AI client (Gemini Developer API
// only): what a store import hands back while the service works on it.
//
//   op = co_await client.operations().get(op["name"]);
//   if (op["done"] == true && op.contains("error")) { /* ... */ }  // {"code", "message"}
//
// An operation is read again by its name, which lies under the resource it
// works on ("fileSearchStores/<id>/upload/operations/<id>",
// "fileSearchStores/<id>/operations/<id>"). The record comes back as the
// service sends it: "name", "done" (left out while false), then "error" or
// "response" once done.
//
// Throws: `morv_core::ValueError` for a name outside those collections;
// "google.genai.errors.APIError" for an answer that is no record; the client's
// status and transport errors.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "morv_core/json.hpp"

namespace platform::google_genai {

class Client;

class Operations {
 public:
  explicit Operations(Client& client) : client_(client) {}

  boost::asio::awaitable<morv_core::Json> get(std::string name);

 private:
  Client& client_;
};

}  // namespace platform::google_genai
