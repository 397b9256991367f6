// Bytes lent to a reader that reads in place, for the tests and fuzz targets
// that check it keeps no view past them and reads no further than their
// padding: both are reads the address sanitizer reports.
//
//   morv_test::PaddedCopy chunk(piece, 64);   // exactly the piece and 64 bytes
//   parser.lend(chunk.view(), 64);
//   while (parser.next(event)) morv_test::touch_padding(event.data, 64);
//   // `chunk` goes here: a view the parser kept would now read freed memory
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>

namespace morv_test {

class PaddedCopy {
 public:
  PaddedCopy(std::string_view bytes, std::size_t padding)
      : size_(bytes.size()), storage_(std::make_unique<char[]>(bytes.size() + padding)) {
    std::copy(bytes.begin(), bytes.end(), storage_.get());
  }

  std::string_view view() const { return {storage_.get(), size_}; }
  // Whether `at` points into the copied bytes (not the padding).
  bool holds(const char* at) const { return at >= storage_.get() && at < storage_.get() + size_; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> storage_;
};

// Reads the last of the `padding` bytes a reader promises are readable past
// `text`.
inline void touch_padding(std::string_view text, std::size_t padding) {
  volatile char last = text.data()[text.size() + padding - 1];
  static_cast<void>(last);
}

}  // namespace morv_test
