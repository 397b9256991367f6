#pragma once

namespace header_example {
namespace em_invoker = morv_inference::em_invoker;
using morv_inference::schema::Vector;
}  // namespace header_example
