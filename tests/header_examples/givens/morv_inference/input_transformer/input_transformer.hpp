#pragma once

namespace schema = morv_inference::schema;
