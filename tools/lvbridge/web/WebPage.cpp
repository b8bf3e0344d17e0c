/*
 * Registers two handlers on the HTTP listener: one serves the page's built-in files, the other
 * describes the streams as JSON. Both require authentication. The stream handler keeps plain
 * pointers gathered at registration and reads each stream's codec and state anew on every request,
 * so the answer follows the devices while the set of streams stays fixed.
 */
#include "web/WebPage.h"

#include <json/json.h>

#include "web/WebAssets.h"

namespace lvbridge {

namespace {

// A codec not named here gives an empty string, so the "codec" field is present in every item.
const char* CodecText(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::H264:
            return "h264";
        case VideoCodec::H265:
            return "h265";
        case VideoCodec::Mpeg4:
            return "mpeg4";
        default:
            return "";
    }
}

}  // namespace

// The DeviceStream and TranscodedStream objects must outlive the handlers, which hold pointers to
// them. The two vectors themselves are read only during this call, so streams added to them later
// are not listed.
void AddWebPage(HttpListener& http, const std::vector<std::unique_ptr<DeviceStream>>& streams,
                const std::vector<std::unique_ptr<TranscodedStream>>& transcoded) {
    http.AddHandler(
        "/", HttpAuth::Required, [](const HttpRequest& request, HttpResponse& response) {
            if (request.method != "GET" && request.method != "HEAD") {
                response.status = 405;
                response.headers.emplace_back("Allow", "GET, HEAD");
                return;
            }
            // "/" and "/index.html" give the same file; other paths are looked up as they came,
            // and one without a file gets a 404.
            const WebAsset* asset =
                FindWebAsset(request.path == "/" ? "/index.html" : request.path);
            if (asset == nullptr) {
                response.status = 404;
                response.contentType = "text/plain; charset=utf-8";
                response.body = "no such page\n";
                return;
            }
            response.contentType = asset->contentType;
            // The size is passed along because a file such as an image may hold zero bytes, at
            // which a plain C string would end.
            response.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
            // Everything the page runs is its own: no inline script, nothing from elsewhere.
            response.headers.emplace_back("Content-Security-Policy",
                                          "default-src 'self'; media-src 'self' blob:; "
                                          "img-src 'self' data: blob:; connect-src 'self'; "
                                          "frame-ancestors 'none'");
            response.headers.emplace_back("Referrer-Policy", "no-referrer");
        });
    std::vector<DeviceStream*> list;
    for (const auto& s : streams) list.push_back(s.get());
    std::vector<TranscodedStream*> made;
    for (const auto& t : transcoded) made.push_back(t.get());
    // The pointer lists are captured by value, since the local vectors are gone when the first
    // request comes.
    http.AddHandler("/api/streams", HttpAuth::Required,
                    [list, made](const HttpRequest& request, HttpResponse& response) {
                        if (request.method != "GET") {
                            response.status = 405;
                            return;
                        }
                        Json::Value root(Json::objectValue);
                        Json::Value items(Json::arrayValue);
                        for (DeviceStream* s : list) {
                            const StreamTarget& t = s->Target();
                            Json::Value item(Json::objectValue);
                            item["path"] = t.path;
                            item["device"] = t.device;
                            item["channel"] = t.channel;
                            item["stream"] = t.streamType == 0 ? "main" : "sub";
                            // The counters are taken once per item, so codec and state come from
                            // the same reading.
                            const StreamCounters c = s->Counters();
                            item["codec"] = CodecText(c.codec);
                            item["state"] = c.state;
                            items.append(item);
                        }
                        // A transcoded stream is listed beside its source, with the same device
                        // and channel but its own path: the source's path plus "/h264". Its state
                        // is the source device's, so it is listed whether or not anyone is
                        // watching it.
                        for (TranscodedStream* t : made) {
                            const StreamTarget& d = t->Device().Target();
                            Json::Value item(Json::objectValue);
                            item["path"] = t->Path();
                            item["device"] = d.device;
                            item["channel"] = d.channel;
                            item["stream"] = "h264";
                            item["codec"] = "h264";
                            item["state"] = t->Device().Counters().state;
                            items.append(item);
                        }
                        // With no streams this is still an empty array, not null, as items was
                        // made an arrayValue.
                        root["streams"] = items;
                        root["user"] = request.authenticatedUser;
                        Json::StreamWriterBuilder writer;
                        // An empty indentation makes the writer put the whole document on one
                        // line.
                        writer["indentation"] = "";
                        response.contentType = "application/json";
                        response.body = Json::writeString(writer, root);
                    });
}

}  // namespace lvbridge
