/*
 * Supplies default-constructed client options for the embeddings examples to adjust.
 */
#pragma once

inline platform::google_genai::ClientOptions options;
