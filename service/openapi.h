#pragma once
// The service described in OpenAPI 3.1, made from the route table, so that the description
// and the routes cannot part.

#include <string>

namespace varnock::service {

// The OpenAPI 3.1 document of every route, status and shape, as compact JSON.
std::string OpenApiDocument();

}  // namespace varnock::service
