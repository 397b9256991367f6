/*
 * Builds the JSON pieces of a Converse call: content blocks, the message around them, the system
 * text and the tool configuration. The functions share no mutable state; each returns a new value
 * for the caller to assemble. A piece of content becomes a block through one of the parse
 * functions, and a list of blocks is then wrapped with its role. Attachments take the longest
 * path: the MIME type picks the kind of block, then the format name, and documents also get a
 * cleaned name. Tools and a response schema fill the same configuration entry, so a call carries
 * one or the other.
 */
#include "morv_inference/lm_invoker/internal/bedrock/request.hpp"

#include "morv_core/ascii.hpp"
#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_object.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_core/utf8.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/json_schema_rewrite.hpp"
#include "morv_inference/lm_invoker/internal/response_schema.hpp"
#include "morv_inference/lm_invoker/wire/bedrock.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"

namespace morv_inference::lm_invoker::internal::bedrock {

using morv_inference::internal::key;

namespace {

using morv_core::Json;
using wire::bedrock::InputType;
using wire::bedrock::Key;

// The whitespace of the name rules: ASCII and Latin-1 spaces, the
// information separators, and the Unicode space separators.
bool is_name_space(char32_t c) {
  // The range 0x1C to 0x20 takes in the four information separators and the plain space together.
  // The set is spelled out, so the result does not depend on the process locale.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Works on the code point, so an accented letter such as U+00E9 does not count and ends up as '-'
// in a document name.
bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// One row of either table below. `from` is compared with lowercased input, so a row written with
// capitals would never match.
struct FormatName {
  std::string_view from;
  std::string_view format;
};

// The formats Converse accepts, by MIME type: the content decides what the
// service is told, whatever the file's name says.
constexpr FormatName kFormatOfMimeType[] = {
    {"image/png", "png"},
    {"image/jpeg", "jpeg"},
    {"image/gif", "gif"},
    {"image/webp", "webp"},
    {"video/x-matroska", "mkv"},
    {"video/quicktime", "mov"},
    {"video/mp4", "mp4"},
    {"video/webm", "webm"},
    {"video/x-flv", "flv"},
    {"video/mpeg", "mpeg"},
    {"video/x-ms-wmv", "wmv"},
    {"video/3gpp", "three_gp"},
    {"application/pdf", "pdf"},
    {"text/csv", "csv"},
    {"application/msword", "doc"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application/vnd.ms-excel", "xls"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"text/html", "html"},
    {"text/plain", "txt"},
    {"text/markdown", "md"},
    {"text/x-markdown", "md"},
};

// Extensions that the service knows under another name ("jpg" and "3gp" it
// refuses), for MIME types outside the table.
constexpr FormatName kFormatOfExtension[] = {
    {"jpg", "jpeg"}, {"3gp", "three_gp"}, {"3gpp", "three_gp"}, {"htm", "html"}, {"markdown", "md"},
};

// Tries the MIME table, then the extension table, and otherwise returns the lowercased extension
// as it stands. "image/jpeg" on a file with extension "png" gives "jpeg"; an unlisted MIME type
// with extension "JPG" also gives "jpeg", through the second table. The whole MIME string has to
// match, so one with parameters after the subtype falls through to the extension.
std::string format_of(const schema::attachment::Attachment& attachment) {
  const std::string mime_type = morv_core::ascii_lower(attachment.mime_type);
  for (const auto& [from, format] : kFormatOfMimeType) {
    if (mime_type == from) {
      return std::string(format);
    }
  }
  std::string extension = morv_core::ascii_lower(attachment.extension);
  for (const auto& [from, format] : kFormatOfExtension) {
    if (extension == from) {
      return std::string(format);
    }
  }
  return extension;
}

// Returns the part before the slash and insists on exactly one: "image/png" gives "image", while
// "png" and "a/b/c" both throw.
std::string file_type_of(const std::string& mime_type) {
  const auto slash = mime_type.find('/');
  if (slash == std::string::npos || mime_type.find('/', slash + 1) != std::string::npos) {
    throw morv_core::ValueError("Invalid MIME type " + morv_core::py_repr_str(mime_type) +
                                ": expected a type and a subtype separated by '/'.");
  }
  return mime_type.substr(0, slash);
}

}  // namespace

Json system_config(const std::optional<std::string>& system_text) {
  if (!system_text || system_text->empty()) {
    return Json::object();
  }
  Json blocks = Json::array();
  blocks.push_back(morv_core::json_object({{Key::TEXT, *system_text}}));
  return morv_core::json_object({{Key::SYSTEM, std::move(blocks)}});
}

Json parse_text(const std::string& text) {
  return morv_core::json_object({{InputType::TEXT, text}});
}

std::string sanitize_document_name(std::string_view filename) {
  std::string result;
  // Each decoded code point adds at most one byte, so the input's size is enough and the string
  // does not grow again.
  result.reserve(filename.size());
  // 0: after a letter or digit, 1: after a hyphen, 2: after whitespace.
  int last = 0;
  // The loop has no step of its own: `pos` moves by the decoded length, so a two-byte character
  // yields one hyphen rather than two.
  for (std::size_t pos = 0; pos < filename.size();) {
    const auto decoded = morv_core::decode_utf8(filename, pos);
    pos += decoded.length;
    const char32_t c = decoded.code_point;
    // Validity is tested before the class in both branches, so malformed bytes reach the last
    // branch and become '-'. The narrowing cast keeps the value because only ASCII gets here.
    if (decoded.valid && is_ascii_alnum(c)) {
      result.push_back(static_cast<char>(c));
      last = 0;
    } else if (decoded.valid && is_name_space(c)) {
      if (last != 2) {
        result.push_back(' ');
      }
      last = 2;
    } else {
      // A real '-' also comes through here and merges with replaced characters: in "(final).pdf"
      // the ")." leaves a single '-'. Whitespace between two hyphens resets `last`, so "- -" keeps
      // both.
      if (last != 1) {
        result.push_back('-');
      }
      last = 1;
    }
  }
  return result;
}

// The type is checked first, so a malformed MIME type throws before the data is encoded.
Json parse_attachment(const schema::attachment::Attachment& attachment) {
  const std::string file_type = file_type_of(attachment.mime_type);
  Json source = {{key(Key::BYTES), morv_core::base64_encode(attachment.data)}};
  const std::string image(morv_core::to_string(schema::AttachmentType::kImage));
  const std::string video(morv_core::to_string(schema::AttachmentType::kVideo));
  if (file_type == image || file_type == video) {
    // The major type doubles as the block's key, which works because it has just been matched
    // against the enum's own names.
    return Json{
        {file_type,
         {{key(Key::FORMAT), format_of(attachment)}, {key(Key::SOURCE), std::move(source)}}}};
  }
  // Every major type other than image and video lands here, not just "application" and "text".
  // This is the only kind of block that carries a name.
  return Json{{std::string(morv_core::to_string(schema::AttachmentType::kDocument)),
               {{key(Key::FORMAT), format_of(attachment)},
                {key(Key::SOURCE), std::move(source)},
                {key(Key::NAME), sanitize_document_name(attachment.filename)}}}};
}

Json parse_tool_call(const schema::ToolCall& tool_call) {
  return Json{{key(InputType::TOOL_USE),
               {{key(Key::TOOL_USE_ID), tool_call.id},
                {key(Key::NAME), tool_call.name},
                {key(Key::INPUT), tool_call.args}}}};
}

// The id goes under the same key as in `parse_tool_call`; that is how a result is matched to its
// call. The output is wrapped as a list holding one text block.
Json parse_tool_result(const schema::ToolResult& tool_result) {
  return Json{{key(InputType::TOOL_RESULT),
               {{key(Key::TOOL_USE_ID), tool_result.id},
                {key(Key::CONTENT), Json::array({Json{{key(Key::TEXT), tool_result.output}}})}}}};
}

Json wire_message(schema::MessageRole role, Json blocks) {
  return morv_core::json_object(
      {{Key::ROLE, morv_core::to_string(role)}, {Key::CONTENT, std::move(blocks)}});
}

Json format_tool(const morv_core::Tool& tool) {
  Json definition = {{key(Key::NAME), tool.name()}};
  if (tool.description() && !tool.description()->empty()) {
    definition[key(Key::DESCRIPTION)] = *tool.description();
  }
  definition[key(Key::INPUT_SCHEMA)] = {{key(Key::JSON), tool.input_schema()}};
  return Json{{key(Key::TOOLSPEC), std::move(definition)}};
}

Json build_config(const std::vector<morv_core::Tool>& tools,
                  const std::optional<schema::ResponseSchema>& response_schema) {
  // The conflict is settled before anything is built, so at most one of the two branches below
  // runs and neither can overwrite the other's "toolConfig". With neither input the result is an
  // empty object.
  const bool has_schema = schema_is_set(response_schema);
  if (has_schema && !tools.empty()) {
    throw morv_core::ValueError("The `response_schema` parameter is not compatible with `tools`.");
  }
  Json config = Json::object();
  if (!tools.empty()) {
    Json entries = Json::array();
    for (const auto& tool : tools) {
      entries.push_back(format_tool(tool));
    }
    config[key(Key::TOOL_CONFIG)] = {{key(Key::TOOLS), std::move(entries)}};
  }
  if (has_schema) {
    // The schema is sent as a tool, and the tool choice names that same tool to force its use. The
    // answer then arrives as a tool use whose input is the structured output, so both names must
    // come from `schema_tool`.
    const morv_core::Tool schema_tool = internal::response_schema_tool(*response_schema);
    config[key(Key::TOOL_CONFIG)] = {
        {key(Key::TOOLS), Json::array({format_tool(schema_tool)})},
        {key(Key::TOOL_CHOICE), {{key(Key::TOOL), {{key(Key::NAME), schema_tool.name()}}}}}};
  }
  return config;
}

}  // namespace morv_inference::lm_invoker::internal::bedrock
