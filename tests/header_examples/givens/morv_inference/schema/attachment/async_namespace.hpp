#pragma once

#include "morv_inference/schema/attachment/url_attachment.hpp"

// An application's attachment kind.
class MyAttachment : public morv_inference::schema::attachment::Attachment {};
inline std::string path;
