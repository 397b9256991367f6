#pragma once

using morv_inference::realtime_session::schema::RealtimeBytes;
