#pragma once

using morv_core::Json;
