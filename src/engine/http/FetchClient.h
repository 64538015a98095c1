#pragma once

// The engine's HTTP client in the browser: each request is one emscripten_fetch (the
// page's fetch), answered on the main thread when the browser has the reply. The
// browser adds what it must (Origin, a CORS preflight for a JSON POST to another
// host); the server has to allow the page's origin for the answer to be readable.

#include "engine/http/WebRequest.h"

namespace engine {

class FetchHttpClient : public IHttpClient {
public:
    void Start(HttpRequestData request, Completion done) override;
};

}  // namespace engine
