#pragma once

// The application's factory for one model class.
std::shared_ptr<platform::langchain::LanguageModel> make_chat_openai(
    const morv_core::Kwargs& kwargs);
