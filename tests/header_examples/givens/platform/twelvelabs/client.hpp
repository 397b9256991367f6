/*
 * Supplies a status callback and shortens the upload source type's name.
 */
#pragma once

using platform::http::UploadSource;
inline StatusCallback on_status;
