#include "engine/http/WebRequest.h"

#include <atomic>

#include "engine/core/Engine.h"
#if defined(__EMSCRIPTEN__)
#include "engine/http/FetchClient.h"
#else
#include "engine/http/HttplibClient.h"
#endif

namespace engine {

// Shared with the transfer: the response is written once, then Done is set; after
// that nobody writes it again, so readers that saw Done need no lock.
struct WebRequestState {
    std::atomic<bool> Done{false};
    HttpResponseData Response;
};

namespace {
// Error and Text return references, so the empty case needs a string that outlives the call.
const std::string kEmpty;
}

WebRequest::WebRequest(std::string method, std::string url) {
    _request.Method = std::move(method);
    _request.Url = std::move(url);
}

WebRequest::~WebRequest() = default;

void WebRequest::SetHeader(const std::string& name, const std::string& value) {
    _request.Headers.emplace_back(name, value);
}

void WebRequest::SetBody(std::string body) {
    _request.Body = std::move(body);
}

void WebRequest::Send() {
    if (_sent) {
        return;
    }
    _sent = true;
    _state = std::make_shared<WebRequestState>();
    IHttpClient* client = nullptr;
    if (Engine* engine = Engine::Current()) {
        client = engine->GetService<IHttpClient>();
    }
    if (client == nullptr) {
        client = &DefaultHttpClient();
    }
    // The request is copied, so later SetHeader or SetBody calls do not affect the transfer. The
    // callback holds its own share of the state, which therefore survives the destruction of this
    // WebRequest.
    client->Start(_request, [state = _state](HttpResponseData response) {
        state->Response = std::move(response);
        // The release store pairs with the acquire load in Finished: a thread that sees true also
        // sees the whole response written before it.
        state->Done.store(true, std::memory_order_release);
    });
}

const HttpResponseData* WebRequest::Finished() const {
    // Before Send there is no state at all, which reads the same as a transfer still running.
    if (_state && _state->Done.load(std::memory_order_acquire)) {
        return &_state->Response;
    }
    return nullptr;
}

bool WebRequest::IsDone() const {
    return Finished() != nullptr;
}

bool WebRequest::IsNetworkError() const {
    const HttpResponseData* r = Finished();
    return r != nullptr && r->TransportFailed;
}

bool WebRequest::IsHttpError() const {
    const HttpResponseData* r = Finished();
    return r != nullptr && !r->TransportFailed && r->Status >= 400;
}

int WebRequest::ResponseCode() const {
    const HttpResponseData* r = Finished();
    return r != nullptr ? r->Status : 0;
}

const std::string& WebRequest::Error() const {
    const HttpResponseData* r = Finished();
    return r != nullptr ? r->Error : kEmpty;
}

const std::string& WebRequest::Text() const {
    const HttpResponseData* r = Finished();
    return r != nullptr ? r->Body : kEmpty;
}

IHttpClient& DefaultHttpClient() {
#if defined(__EMSCRIPTEN__)
    static FetchHttpClient client;  // the browser's fetch
#else
    static HttplibClient client;
#endif
    return client;
}

}  // namespace engine
