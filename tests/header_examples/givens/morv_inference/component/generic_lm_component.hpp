#pragma once

using morv_core::Kwargs;
