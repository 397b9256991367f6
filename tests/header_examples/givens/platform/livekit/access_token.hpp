#pragma once

using morv_core::SecretString;
