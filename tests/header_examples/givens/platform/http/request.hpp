/*
 * Supplies a default-constructed multipart form for an example to fill.
 */
#pragma once

inline MultipartForm form;
