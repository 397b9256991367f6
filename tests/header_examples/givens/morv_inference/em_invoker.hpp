#pragma once

namespace em_invoker = morv_inference::em_invoker;
using morv_inference::schema::Vector;
