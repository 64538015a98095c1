#include "engine/http/FetchClient.h"

#include <emscripten/fetch.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace engine {

namespace {

// What one transfer keeps alive until its answer: the request's strings (the fetch
// reads them while it runs) and the completion.
struct Transfer {
    HttpRequestData Request;
    std::vector<const char*> HeaderPointers;  // name, value, ..., null
    IHttpClient::Completion Done;
};

void Finish(emscripten_fetch_t* fetch, bool transportFailed) {
    std::unique_ptr<Transfer> transfer(static_cast<Transfer*>(fetch->userData));
    HttpResponseData response;
    // A blocked (CORS) or refused request ends with status 0 and no body.
    response.TransportFailed = transportFailed && fetch->status == 0;
    response.Status = fetch->status;
    if (fetch->data != nullptr && fetch->numBytes > 0) {
        response.Body.assign(fetch->data, static_cast<std::size_t>(fetch->numBytes));
    }
    if (response.TransportFailed) {
        response.Error = "No answer from " + transfer->Request.Url;
    } else if (response.Status >= 400) {
        response.Error = "HTTP " + std::to_string(response.Status);
    }
    emscripten_fetch_close(fetch);
    transfer->Done(std::move(response));
}

}  // namespace

void FetchHttpClient::Start(HttpRequestData request, Completion done) {
    auto transfer = std::make_unique<Transfer>();
    transfer->Request = std::move(request);
    transfer->Done = std::move(done);
    for (const auto& [name, value] : transfer->Request.Headers) {
        transfer->HeaderPointers.push_back(name.c_str());
        transfer->HeaderPointers.push_back(value.c_str());
    }
    transfer->HeaderPointers.push_back(nullptr);

    emscripten_fetch_attr_t attr;
    emscripten_fetch_attr_init(&attr);
    const std::string& method = transfer->Request.Method;
    std::strncpy(attr.requestMethod, method.c_str(), sizeof attr.requestMethod - 1);
    attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
    attr.requestHeaders = transfer->HeaderPointers.data();
    if (!transfer->Request.Body.empty()) {
        attr.requestData = transfer->Request.Body.data();
        attr.requestDataSize = transfer->Request.Body.size();
    }
    attr.onsuccess = [](emscripten_fetch_t* fetch) { Finish(fetch, false); };
    attr.onerror = [](emscripten_fetch_t* fetch) { Finish(fetch, true); };
    attr.userData = transfer.get();
    const std::string url = transfer->Request.Url;
    Transfer* started = transfer.release();  // owned by the fetch until it finishes
    if (emscripten_fetch(&attr, url.c_str()) == nullptr) {
        std::unique_ptr<Transfer> failed(started);
        HttpResponseData response;
        response.TransportFailed = true;
        response.Error = "No answer from " + url;
        failed->Done(std::move(response));
    }
}

}  // namespace engine
