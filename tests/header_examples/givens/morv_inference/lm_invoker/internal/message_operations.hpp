#pragma once

using morv_inference::schema::Message;
using morv_inference::schema::ToolResult;
