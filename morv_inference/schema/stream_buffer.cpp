/*
 * Converts the buffer to and from JSON. An absent key leaves its field empty, while a null is
 * refused as the wrong kind; `type` may hold any text, since it is not compared with the known
 * block kinds.
 */
#include "morv_inference/schema/stream_buffer.hpp"

#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {

using morv_core::Json;

StreamBuffer StreamBuffer::from_json(const Json& data) {
  FieldReader fields(data, "StreamBuffer");
  StreamBuffer buffer;
  buffer.id = fields.string("id");
  buffer.type = fields.string("type");
  buffer.text = fields.string("text");
  buffer.thinking = fields.string("thinking");
  buffer.tool_call = fields.mapping("tool_call");
  for (const Json& citation : fields.list("citations")) {
    // A null or text item is reported under "citations" before the chunk parser sees it.
    if (!citation.is_object())
      fields.fail("citations", "each item should be a chunk");
    buffer.citations.push_back(morv_core::Chunk::from_json(citation));
  }
  return buffer;
}

Json StreamBuffer::to_json() const {
  Json dumped_citations = Json::array();
  for (const morv_core::Chunk& citation : citations)
    dumped_citations.push_back(citation.to_json());
  return Json{{"id", id},
              {"type", type},
              {"text", text},
              {"thinking", thinking},
              {"tool_call", tool_call},
              {"citations", std::move(dumped_citations)}};
}

}  // namespace morv_inference::schema
