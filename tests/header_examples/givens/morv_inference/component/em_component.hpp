#pragma once

using morv_inference::schema::EMContent;
// How the application builds an embedding invoker from a model id.
inline morv_inference::component::EMInvokerBuilder builder;
