#pragma once

using morv_core::Kwargs;
using morv_inference::schema::VectorFuserType;
