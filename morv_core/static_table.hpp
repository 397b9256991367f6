// A data table that any code may read at any time, static initialisers
// included.
//
// A table defined as a plain global in a .cpp file is built during dynamic
// initialisation, in an order across files that nothing fixes, so another
// file's global that reads it may see it unbuilt. A `StaticTable` is a
// constant (a pointer to the function that builds the table in a
// function-local static), so it is usable before any dynamic initialisation,
// and the table itself is built on first use:
//
//   // header
//   extern const morv_core::StaticTable<std::set<std::string>> DOCUMENT_MIME_TYPES;
//   // .cpp
//   namespace {
//   const std::set<std::string>& build_document_mime_types() {
//     static const std::set<std::string> table = {"application", "text"};
//     return table;
//   }
//   }  // namespace
//   constinit const morv_core::StaticTable<std::set<std::string>> DOCUMENT_MIME_TYPES{
//       &build_document_mime_types};
//
//   DOCUMENT_MIME_TYPES->contains("text");   for (const auto& t : DOCUMENT_MIME_TYPES) {}
#pragma once

namespace morv_core {

template <typename T>
class StaticTable {
 public:
  using Builder = const T& (*)();

  constexpr explicit StaticTable(Builder build) noexcept : build_(build) {}

  const T& get() const { return build_(); }
  operator const T&() const { return get(); }  // NOLINT: reads as the table itself
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }

  auto begin() const { return get().begin(); }
  auto end() const { return get().end(); }
  auto size() const { return get().size(); }

 private:
  Builder build_;
};

}  // namespace morv_core
