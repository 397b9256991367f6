// Embeds texts with an embedding model and prints each vector's size, its
// first values and, for two texts or more, their cosine similarity to the first.
//
//   example_embed <model-id> <text> [<text> ...]
//   example_embed openai/text-embedding-3-small "a cat" "a kitten" "a car"
//   example_embed "vllm/http://127.0.0.1:8000/v1:BAAI/bge-m3" "a cat"
//
// The key comes from the provider's own variable (OPENAI_API_KEY,
// AZURE_OPENAI_API_KEY, GOOGLE_API_KEY, HF_TOKEN). A model id that names a
// base URL is called as it is, with no key when none is set. An OpenAI model
// id without one and no OPENAI_API_KEY runs against a local stand-in
// (examples/support/embedding_stand_in.hpp), and the first line says so. A
// failed call prints the error and, below it, its cause.
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "examples/support/embedding_stand_in.hpp"
#include "examples/support/failure.hpp"
#include "morv_core/concurrency.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_inference/em_invoker/build_em_invoker.hpp"
#include "morv_inference/schema/model_id.hpp"

namespace schema = morv_inference::schema;
namespace em_invoker = morv_inference::em_invoker;
using morv_core::Json;

namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> key_variable(schema::ModelProvider provider) {
  switch (provider) {
    case schema::ModelProvider::kOpenAI:
      return "OPENAI_API_KEY";
    case schema::ModelProvider::kAzureOpenAI:
      return "AZURE_OPENAI_API_KEY";
    case schema::ModelProvider::kGoogle:
      return "GOOGLE_API_KEY";
    case schema::ModelProvider::kHuggingFace:
      return "HF_TOKEN";
    default:
      return std::nullopt;
  }
}

double cosine(const schema::Vector& a, const schema::Vector& b) {
  double dot = 0;
  double norm_a = 0;
  double norm_b = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    dot += a[i] * b[i];
    norm_a += a[i] * a[i];
    norm_b += b[i] * b[i];
  }
  return norm_a > 0 && norm_b > 0 ? dot / std::sqrt(norm_a * norm_b) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    std::cerr << "usage: example_embed <model-id> <text> [<text> ...]\n";
    return 2;
  }
  try {
    auto model_id = schema::ModelId::from_string(args[0]);
    const std::optional<std::string> variable = key_variable(model_id.provider);
    std::optional<std::string> key = variable ? environment(variable->c_str()) : std::nullopt;
    std::unique_ptr<example::EmbeddingStandIn> stand_in;
    std::string model_text = args[0];
    if (!key && model_id.path) {
      key = "";  // the server at that base URL is sent no key
    } else if (!key && model_id.provider == schema::ModelProvider::kOpenAI) {
      stand_in = std::make_unique<example::EmbeddingStandIn>();
      std::cout << "No OPENAI_API_KEY set: running against a local stand-in at "
                << stand_in->base_url() << " (made-up vectors, not a real model).\n";
      key = "";
      model_text = "openai/" + stand_in->base_url() + ":" + model_id.name.value_or("stand-in");
    } else if (!key && variable) {
      std::cerr << "Set " << *variable << " to call " << args[0] << ".\n";
      return 2;
    }
    auto invoker = em_invoker::build_em_invoker(model_text, key ? Json(*key) : Json());
    std::vector<schema::EMContent> texts(args.begin() + 1, args.end());
    const auto vectors = morv_core::run_sync([&] { return invoker->invoke_many(texts); });
    std::cout << std::fixed << std::setprecision(4);
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      std::cout << "[" << i << "] " << vectors[i].size() << " dimensions:";
      for (std::size_t j = 0; j < vectors[i].size() && j < 4; ++j) {
        std::cout << " " << vectors[i][j];
      }
      std::cout << " ...";
      if (i > 0) {
        std::cout << "  cosine to [0]: " << cosine(vectors[0], vectors[i]);
      }
      std::cout << "\n";
    }
    morv_core::run_sync([&] { return invoker->release_resources(); });
    return 0;
  } catch (const std::exception& error) {
    example::print_failure(error);
    return 1;
  }
}
