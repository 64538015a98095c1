#pragma once

// Asynchronous HTTP requests. A request is made on the main thread, sent once, and
// then polled (IsDone) until the transfer, which runs in the background, has finished:
//
//   auto request = std::make_unique<engine::WebRequest>("POST", "http://host:8855/score");
//   request->SetHeader("Content-Type", "application/json");
//   request->SetBody(json);
//   request->Send();
//   while (!request->IsDone()) {
//       co_await engine::NextFrame{};
//   }
//   if (request->IsNetworkError() || request->IsHttpError()) { ... request->Error() ... }
//   else { ... request->Text() ... }
//
// Destroying a request releases it; a transfer still running finishes in the
// background and its result is dropped.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine {

// What to send.
struct HttpRequestData {
    std::string Method = "GET";
    std::string Url;  // http:// or https://
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
};

// What came back.
struct HttpResponseData {
    // No answer: no connection, name not resolved, refused, broken off, bad address.
    bool TransportFailed = false;
    int Status = 0;  // 0 when there was no answer
    // Transport failure or status of 400 or more: a short text; empty otherwise.
    std::string Error;
    std::string Body;
};

// The engine service that runs transfers. `done` is called exactly once, from any
// thread.
class IHttpClient {
public:
    using Completion = std::function<void(HttpResponseData)>;
    virtual ~IHttpClient() = default;
    virtual void Start(HttpRequestData request, Completion done) = 0;
};

struct WebRequestState;

class WebRequest {
public:
    WebRequest(std::string method, std::string url);
    ~WebRequest();
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    void SetHeader(const std::string& name, const std::string& value);
    void SetBody(std::string body);
    const HttpRequestData& Request() const { return _request; }

    // Starts the transfer through the current engine's IHttpClient service, or the
    // process-wide default client when the engine has none. A second call does nothing.
    void Send();

    bool IsDone() const;
    // The following read the finished transfer; before IsDone they read as empty.
    bool IsNetworkError() const;
    bool IsHttpError() const;  // status 400 or more
    int ResponseCode() const;
    const std::string& Error() const;
    const std::string& Text() const;

private:
    const HttpResponseData* Finished() const;

    HttpRequestData _request;
    std::shared_ptr<WebRequestState> _state;
    bool _sent = false;
};

// The client used when the engine has no IHttpClient service (or there is no engine).
IHttpClient& DefaultHttpClient();

}  // namespace engine
