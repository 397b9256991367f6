// xAI streams from any server reached through `api_host`: whatever the
// chunks hold, the per-chunk step of the client (merging a chunk into the
// response so far, and its views) never throws and hands out only printable
// views, and the invoker's readings of those views (usage, finish, tool
// calls, citations, code-execution results, the whole response) end in an
// output or in one of the library's own errors.
//
// The input is a choice byte, then the chunks, each as a varint length and
// that many bytes of a serialised GetChatCompletionChunk; a chunk that does
// not parse is skipped.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/logging.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/lm_invoker/internal/xai/output.hpp"
#include "morv_inference/lm_invoker/internal/xai/stream.hpp"
#include "morv_inference/lm_invoker/xai_lm_invoker.hpp"
#include "morv_inference/schema/native_tool.hpp"
#include "platform/xai/internal/chat_views.hpp"
#include "platform/xai/proto/chat.pb.h"

namespace {

namespace translator = morv_inference::lm_invoker::internal::xai;
using morv_core::Json;
using morv_inference::lm_invoker::LMInvokerOptions;
using morv_inference::lm_invoker::XAILMInvoker;

const std::set<std::string> kToolNames = {"get_weather"};

// Read for their thinking, tools and logger only; they never make a call.
std::shared_ptr<XAILMInvoker> make_invoker(bool thinking_and_tools) {
  morv_inference::lm_invoker::XAIInvokerArgs args;
  args.api_key = morv_core::SecretString("xai-fuzz");
  LMInvokerOptions options;
  if (thinking_and_tools) {
    options.thinking = true;
    options.tools = std::vector<morv_inference::schema::LMTool>{
        morv_core::Tool::from_sync("get_weather", "Weather of a city", Json{{"type", "object"}},
                                   [](const Json&) { return Json("sunny"); }),
        morv_inference::schema::NativeTool::code_interpreter()};
  }
  return XAILMInvoker::create("grok-4", std::move(args), std::move(options));
}

const XAILMInvoker& invoker(bool thinking_and_tools) {
  static const auto plain = make_invoker(false);
  static const auto full = make_invoker(true);
  return thinking_and_tools ? *full : *plain;
}

// Runs one reading of the invoker; only the library's own errors may leave it.
template <class Reading>
void guarded(Reading reading) {
  try {
    reading();
  } catch (const std::exception& error) {
    if (!morv_fuzz::is_library_error(error))
      std::abort();
  }
}

// The invoker's own per-chunk step for tool calls, with a call left as text
// or reasoning would leave it.
void read_step(const platform::xai::ChatStreamItem& item, translator::StreamToolCalls& calls,
               morv_inference::schema::LMOutput& output,
               const morv_inference::lm_invoker::internal::TranslatorContext& context) {
  (void)item.chunk.dump();
  (void)item.response.dump();
  guarded([&] { translator::process_analytics(item.response, output, context); });
  guarded([&] {
    if (item.chunk.value("content", std::string()).empty())
      return;
    calls.leave(output);
  });
  if (translator::carries_tool_calls(item.chunk))
    guarded([&] { calls.take(item.chunk, context, output); });
}

void read_whole(const Json& response, translator::StreamToolCalls& calls,
                morv_inference::schema::LMOutput& output,
                const morv_inference::lm_invoker::internal::TranslatorContext& context) {
  (void)response.dump();
  guarded([&] { calls.flush(output); });
  guarded([&] { translator::process_citations(response, output); });
  guarded([&] { translator::process_code_exec_results(response, output, context); });
  guarded([&] { (void)translator::process_standard_output(response, context).to_json().dump(); });
  (void)output.to_json().dump();
}

}  // namespace

// Protobuf reports each chunk it refuses, and the invoker each odd usage, on
// stderr; at thousands of inputs a second that is most of the run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);
  morv_core::LoggerManager::set_console_level(morv_core::LogLevel::kCritical);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::uint8_t choice = morv_fuzz::take_byte(input);
  const bool thinking_and_tools = (choice & 1) != 0;
  const morv_inference::lm_invoker::internal::TranslatorContext context{
      .invoker = &invoker(thinking_and_tools),
      .code_interpreter = (choice & 2) != 0,
      .tool_names = &kToolNames};

  platform::xai::internal::ChatChunks chunks;
  morv_inference::schema::LMOutput output;
  translator::StreamToolCalls calls;
  google::protobuf::io::CodedInputStream stream(reinterpret_cast<const std::uint8_t*>(input.data()),
                                                static_cast<int>(input.size()));
  std::uint32_t length = 0;
  while (stream.ReadVarint32(&length)) {
    std::string bytes;
    const bool whole = stream.ReadString(&bytes, static_cast<int>(length));
    xai_api::GetChatCompletionChunk chunk;
    if (chunk.ParseFromString(bytes))
      read_step(chunks.add(chunk), calls, output, context);
    if (!whole)
      break;
  }
  if (chunks.count() > 0)
    read_whole(chunks.response(), calls, output, context);
  return 0;
}
