// The retry and client configurations every invoker family reads from its
// constructor arguments alike, and the readers of the builder's keyword
// arguments they share. Not for library users.
//
//   morv_core::RetryConfig retry = internal::build_retry_config(options.retry_config);
//   auto client = internal::client_config_from(options.client_config);
//   auto given = internal::arg_kwarg<RetryConfigArgument, morv_core::RetryConfig>(
//       kwargs, "retry_config");
//
// Throws the records' own validation errors (`morv_core::ValueError`); the
// readers raise `morv_core::TypeError` "keyword argument '<name>' must be
// <kind>, not <type>" for a value of no kind they take, in the words of
// every other reader (`kwarg_reader.hpp`).
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/retry.hpp"
#include "morv_inference/schema/config.hpp"

namespace morv_inference::internal {

using RetryConfigArgument = std::variant<morv_core::RetryConfig, morv_core::Json>;
using ClientConfigArgument =
    std::variant<std::shared_ptr<const schema::ClientConfig>, morv_core::Json>;

// None (or JSON null): one attempt bounded by `INVOKER_DEFAULT_TIMEOUT`; a
// record: itself; a mapping: validated, with the record's own defaults.
morv_core::RetryConfig build_retry_config(const std::optional<RetryConfigArgument>& argument);

// None, a null record or JSON null: the default (ephemeral) configuration; a
// record: itself, so identity holds; a mapping: validated.
std::shared_ptr<const schema::ClientConfig> client_config_from(
    const std::optional<ClientConfigArgument>& argument);

// The reader vocabulary's wrong-kind error for the value under `name`, from
// a reader that serves every class ("keyword argument 'tools' must be a list
// of tools, not str").
[[noreturn]] void wrong_kind(const morv_core::Kwargs& kwargs, std::string_view name,
                             std::string_view kind);
// The same for a value read from inside the argument.
[[noreturn]] void wrong_kind(const morv_core::Json& value, std::string_view name,
                             std::string_view kind);

// The object of type `T` under `name`, if that is what it holds.
template <class T>
std::optional<T> typed_kwarg(const morv_core::Kwargs& kwargs, std::string_view name) {
  if (const T* object = kwargs.get_object<T>(name)) {
    return *object;
  }
  return std::nullopt;
}

// A typed argument, its record, or its JSON form (none for null) made into
// the argument by `from_json`.
template <class Arg, class Record, class FromJson>
std::optional<Arg> arg_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                             FromJson from_json) {
  if (auto arg = typed_kwarg<Arg>(kwargs, name)) {
    return arg;
  }
  if (auto record = typed_kwarg<Record>(kwargs, name)) {
    return Arg(*record);
  }
  if (!kwargs.is_json(name)) {
    wrong_kind(kwargs, name, "a configuration record or a mapping");
  }
  const morv_core::Json& value = kwargs.json(name);
  return value.is_null() ? std::nullopt : std::optional<Arg>(from_json(value));
}

template <class Arg, class Record>
std::optional<Arg> arg_kwarg(const morv_core::Kwargs& kwargs, std::string_view name) {
  return arg_kwarg<Arg, Record>(kwargs, name,
                                [](const morv_core::Json& value) { return Arg(value); });
}

// A mapping under `name`; none when absent or null.
std::optional<morv_core::Json> mapping_or_none_kwarg(const morv_core::Kwargs& kwargs,
                                                     std::string_view name);

}  // namespace morv_inference::internal
