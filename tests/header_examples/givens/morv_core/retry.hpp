/*
 * Supplies a translator, a request and a provider coroutine that ignores its argument.
 */
#pragma once

inline morv_core::ErrorTranslator translator;
inline Json request;
inline boost::asio::awaitable<Json> call_provider(Json) {
  co_return Json();
}
