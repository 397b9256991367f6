#pragma once

// An application's attachment kind.
class MyAttachment : public morv_inference::schema::attachment::Attachment {};
inline std::string bytes;
