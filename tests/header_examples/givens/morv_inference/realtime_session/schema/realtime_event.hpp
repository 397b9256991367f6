#pragma once

namespace header_example {
inline morv_inference::realtime_session::schema::RealtimeBytes pcm;
}  // namespace header_example
