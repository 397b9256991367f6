// Bounds for the template engine's tests of its own bounds.
//
// `morv_test::small_jinja_limits()` is every bound of `platform::jinja::Limits`
// made small: a thousand items (range and lists), ten thousand loop
// iterations, 64 KiB of text, 64 levels of nesting, 16 of macro calls. A test
// that shows a bound refusing work shows it as well under these as under the
// defaults, with work that a sanitizer's build gets through quickly too.
//
//   platform::jinja::EnvironmentOptions options;
//   options.limits = morv_test::small_jinja_limits();
#pragma once

#include "platform/jinja/environment.hpp"

namespace morv_test {

inline platform::jinja::Limits small_jinja_limits() {
  return platform::jinja::Limits{.max_range = 1000,
                                 .max_loop_iterations = 10'000,
                                 .max_output_bytes = 64 * 1024,
                                 .max_list_items = 1000,
                                 .max_nesting = 64,
                                 .max_call_depth = 16};
}

}  // namespace morv_test
