// Text a value either owns or lends from storage its reader keeps: a stream
// event read in place views its text in the stream's buffers rather than
// copying it, and a copy of that event must not outlive those buffers.
//
//   platform::LentText text;
//   text.lend(buffer);  // a view: valid while `buffer` stays as it is
//   platform::LentText kept = text;  // a copy owns the text
//   platform::LentText moved = std::move(text);  // a move keeps the view
//   use(kept.view());
//
// So a type holding one defaults its copy and move and still gets them
// right. Owned storage outlives a lend, so a value read over and over
// reuses it when it owns text again.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace platform {

class LentText {
 public:
  LentText() = default;
  explicit LentText(std::string text) noexcept : owned_(std::move(text)) {}

  LentText(const LentText& other) : owned_(other.view()) {}
  LentText& operator=(const LentText& other) {
    // `assign` copes with the text lying in `owned_` itself.
    owned_.assign(other.view());
    lent_ = false;
    return *this;
  }
  LentText(LentText&&) noexcept = default;
  LentText& operator=(LentText&&) noexcept = default;
  ~LentText() = default;

  // The text, owned or lent.
  std::string_view view() const noexcept { return lent_ ? lent_view_ : std::string_view(owned_); }
  // Whether the text is a view into storage kept elsewhere.
  bool lent() const noexcept { return lent_; }

  // Views `text`, which its owner keeps unchanged while this value (or one
  // moved from it) is used.
  void lend(std::string_view text) noexcept {
    lent_view_ = text;
    lent_ = true;
  }
  // Owns a copy of `text`, in the storage owned text had.
  void assign(std::string_view text) {
    owned_.assign(text);
    lent_ = false;
  }
  // Owns the text it lent, copied; owned text stays as it is.
  void own() {
    if (lent_) {
      assign(lent_view_);
    }
  }
  // The owned text, to write into or swap with: the value stops lending.
  std::string& owned() noexcept {
    lent_ = false;
    return owned_;
  }

 private:
  std::string owned_;
  std::string_view lent_view_;
  bool lent_ = false;
};

}  // namespace platform
