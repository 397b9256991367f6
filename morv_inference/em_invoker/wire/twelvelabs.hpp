// Defines valid keys in TwelveLabs embedding requests and answers: the
// content metadata keys, the input and output names per modality, the video
// task statuses, scopes and options, and the hyperparameters of the video
// road.
#pragma once

#include <string_view>

namespace morv_inference::em_invoker::wire::twelvelabs {

struct Key {
  static constexpr std::string_view INPUT_KEY = "input_key";
  static constexpr std::string_view INPUT_TYPE = "input_type";
  static constexpr std::string_view MAX_RETRIES = "max_retries";
  // Has the same text as `InputType::MULTI_INPUT` but is a separate constant, so a change to one
  // does not reach the other.
  static constexpr std::string_view MULTI_INPUT = "multi_input";
  static constexpr std::string_view MODEL_NAME = "model_name";
  static constexpr std::string_view OUTPUT_KEY = "output_key";
  static constexpr std::string_view TIMEOUT = "timeout";
  static constexpr std::string_view VALUE = "value";
  static constexpr std::string_view SEGMENTS = "segments";
};

// The two suffixes are fragments rather than whole names: "video" followed by `URL_SUFFIX` spells
// "video_url", the same text as `VIDEO_URL`.
struct InputType {
  static constexpr std::string_view FILE_SUFFIX = "_file";
  static constexpr std::string_view MULTI_INPUT = "multi_input";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view VIDEO_URL = "video_url";
  static constexpr std::string_view URL_SUFFIX = "_url";
};

// `EMBEDDING_SUFFIX` is a fragment too: "text" followed by it spells `TEXT_EMBEDDING`, and "video"
// followed by it spells `VIDEO_EMBEDDING`. The whole names and the suffix must therefore keep the
// same ending.
struct OutputType {
  static constexpr std::string_view EMBEDDING_SUFFIX = "_embedding";
  static constexpr std::string_view TEXT_EMBEDDING = "text_embedding";
  static constexpr std::string_view VIDEO_EMBEDDING = "video_embedding";
  static constexpr std::string_view DATA = "data";
  static constexpr std::string_view EMBEDDING = "embedding";
  static constexpr std::string_view EMBEDDING_SCOPE = "embedding_scope";
  static constexpr std::string_view FLOAT = "float";
};

struct VideoEmbeddingParams {
  static constexpr std::string_view VIDEO_EMBED_CREATE_PARAMS = "video_embed_create_params";
  static constexpr std::string_view VIDEO_EMBED_RETRIEVE_PARAMS = "video_embed_retrieve_params";
  static constexpr std::string_view VIDEO_EMBEDDING_OPTIONS = "video_embedding_options";
  static constexpr std::string_view WAIT_FOR_DONE_PARAMS = "wait_for_done_params";
};

// Only two statuses have names here. A status string that equals neither matches no constant, so
// code comparing against both must allow for a third outcome.
struct TaskStatus {
  static constexpr std::string_view READY = "ready";
  static constexpr std::string_view FAILED = "failed";
};

// Scopes are plain strings with no enum or traits behind them, so the compiler does not reject a
// misspelt or unknown scope.
struct VideoEmbeddingScope {
  static constexpr std::string_view CLIP = "clip";
  static constexpr std::string_view VIDEO = "video";
};

struct VideoEmbeddingOption {
  static constexpr std::string_view AUDIO = "audio";
  static constexpr std::string_view TRANSCRIPTION = "transcription";
  static constexpr std::string_view VISUAL = "visual";
};

}  // namespace morv_inference::em_invoker::wire::twelvelabs
