// Finding a name among many in constant expected time, whatever the names.
//
// A container that keeps its entries in order (the members of a JSON object,
// keyword arguments) and finds a name by a linear search spends the square of
// its size being built. `NameIndex` indexes such a sequence by place; the
// sequence stays the owner of the names:
//
//   auto name_at = [&](std::size_t place) -> std::string_view { return names[place]; };
//   std::size_t place = index.find(name, names.size(), name_at);  // names.size(): absent
//   names.emplace_back(name);
//   index.added(names.size(), name_at);
//
// Names are hashed with SipHash-1-3 under a key drawn from the system's random
// source once per process, so text from outside (a provider's answer, a
// catalog) cannot be written to put its names in one slot. A short sequence is
// searched linearly and carries no index. Copying the index with its sequence
// keeps it valid, as it holds places, not pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace morv_core {

// SipHash-1-3 of `text` under the key `k0`, `k1`.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view text) noexcept;

// SipHash-1-3 of `text` under this process's random key.
std::uint64_t keyed_name_hash(std::string_view text) noexcept;

// `keyed_name_hash` as the hasher of a standard unordered container whose
// keys come from outside (a catalog's column names), which the standard
// library's fixed-seed hash would let anyone put in one bucket.
struct KeyedNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(keyed_name_hash(text));
  }
};

class NameIndex {
 public:
  // Below this many names a linear search beats hashing the name.
  static constexpr std::size_t kLinearNames = 16;

  // The place of `name` among the first `count` names; `count` when absent.
  template <class NameAt>
  std::size_t find(std::string_view name, std::size_t count, const NameAt& name_at) const {
    if (slots_.empty()) {
      for (std::size_t place = 0; place < count; ++place) {
        if (name_at(place) == name) {
          return place;
        }
      }
      return count;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = keyed_name_hash(name) & mask;; at = (at + 1) & mask) {
      const std::size_t slot = slots_[at];
      if (slot == 0) {
        return count;
      }
      if (name_at(slot - 1) == name) {
        return slot - 1;
      }
    }
  }

  // Indexes the name just appended at place `count - 1`.
  template <class NameAt>
  void added(std::size_t count, const NameAt& name_at) {
    // At most half full, so that a probe meets a free slot soon.
    if (slots_.empty() ? count >= kLinearNames : 2 * count > slots_.size()) {
      rebuild(count, name_at);
    } else if (!slots_.empty()) {
      insert(count - 1, keyed_name_hash(name_at(count - 1)));
    }
  }

  // Indexes the `count` names afresh, after names were removed or reordered.
  template <class NameAt>
  void rebuild(std::size_t count, const NameAt& name_at) {
    if (count < kLinearNames) {
      slots_.clear();
      return;
    }
    reset(count);
    for (std::size_t place = 0; place < count; ++place) {
      insert(place, keyed_name_hash(name_at(place)));
    }
  }

 private:
  void reset(std::size_t count);
  void insert(std::size_t place, std::uint64_t hash) noexcept;

  // Open addressing over places plus one (0 is a free slot); empty while the
  // sequence is short enough for a linear search.
  std::vector<std::size_t> slots_;
};

}  // namespace morv_core
