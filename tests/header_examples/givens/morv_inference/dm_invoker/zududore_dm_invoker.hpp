#pragma once

using namespace morv_inference::schema;
