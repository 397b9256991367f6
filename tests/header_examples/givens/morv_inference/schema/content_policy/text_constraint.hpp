#pragma once

using morv_inference::schema::TruncateSide;
