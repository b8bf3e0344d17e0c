/*
 * Builds the GStreamer pipelines through which the RTSP server library serves a device stream. The
 * library calls Construct for a client's request; once the codec is known, the parent's construct
 * calls CreateElement, which makes the pipeline and stores its codec and audio format on the
 * element. OnMediaConfigure reads these back and attaches the appsrcs to the DeviceStream, and
 * OnUnprepared detaches them when the media ends. With no picture, Construct leaves a mark on the
 * client instead, which TakeUnavailableMark reads and clears.
 */
#include "StreamFactory.h"

#include <gst/app/gstappsrc.h>

#include "BridgeLog.h"
#include "DeviceStream.h"

namespace lvbridge {

namespace {

// Frames queued in the appsrc beyond this are dropped (a stalled pipeline must not grow).
constexpr const char kUnavailableKey[] = "lvbridge-stream-unavailable";
constexpr guint64 kQueueBytes = 16 * 1024 * 1024;
// How long after the first key frame the first client waits to learn whether the stream has
// sound (the devices send it with every picture or two).
constexpr int kAudioWaitMs = 500;
// Sound queued beyond this is dropped: some seconds even of 48 kHz stereo PCM.
constexpr guint64 kAudioQueueBytes = 2 * 1024 * 1024;

// parent must stay the first member, since the library's GstRTSPMediaFactory pointer is cast to
// BridgeFactory. stream is borrowed: it must outlive the factory and its media, whose signal
// handlers hold the same pointer.
struct BridgeFactory {
    GstRTSPMediaFactory parent;
    DeviceStream* stream;
};

struct BridgeFactoryClass {
    GstRTSPMediaFactoryClass parent_class;
};

GType bridge_factory_get_type();
// Also defines bridge_factory_parent_class, which Construct needs to chain up.
G_DEFINE_TYPE(BridgeFactory, bridge_factory, GST_TYPE_RTSP_MEDIA_FACTORY)

const char* CapsFor(VideoCodec codec) {
    // alignment=au means that each buffer pushed holds one whole access unit. The codecs here must
    // match those of LaunchLineFor: CreateElement checks only the launch line before it turns this
    // result into caps.
    switch (codec) {
        case VideoCodec::H264:
            return "video/x-h264,stream-format=byte-stream,alignment=au";
        case VideoCodec::H265:
            return "video/x-h265,stream-format=byte-stream,alignment=au";
        case VideoCodec::Mpeg4:
            return "video/mpeg,mpegversion=4,systemstream=false";
        default:
            return nullptr;
    }
}

GstElement* CreateElement(GstRTSPMediaFactory* factory, const GstRTSPUrl*) {
    DeviceStream* stream = reinterpret_cast<BridgeFactory*>(factory)->stream;
    // Asked anew, as Construct has no way to pass its answer on through the library's call.
    const VideoCodec codec = stream->WakeAndWaitForCodec(kCodecWaitMs);
    const std::string video = LaunchLineFor(codec);
    if (video.empty()) {
        BridgeLog("stream unavailable path=%s (no picture from the device)",
                  stream->Target().path.c_str());
        return nullptr;
    }
    // Comes after the video check, so a device without a picture does not cost this wait as well.
    const AudioFormat audio = stream->WaitForAudio(kAudioWaitMs);
    // Two separate branches in one description: for 8000 Hz mono A-law the second is "appsrc
    // name=asrc ! rtppcmapay name=pay1 pt=8". Without audio it is empty and only pay0 remains. The
    // library finds the streams by the names pay0 and pay1.
    const std::string launch = video + " " + AudioLaunchLineFor(audio);
    GError* error = nullptr;
    // The flag puts several branches into a plain bin rather than a pipeline, as the library
    // places the element in a pipeline of its own.
    GstElement* element =
        gst_parse_launch_full(launch.c_str(), nullptr, GST_PARSE_FLAG_PLACE_IN_BIN, &error);
    // The parser can return an element and an error together, so either one counts as a failure
    // and each is freed if set.
    if (element == nullptr || error != nullptr) {
        BridgeLog("pipeline failed path=%s: %s", stream->Target().path.c_str(),
                  error != nullptr ? error->message : "unknown");
        if (error != nullptr) g_error_free(error);
        if (element != nullptr) gst_object_unref(element);
        return nullptr;
    }
    // Kept on the element because OnMediaConfigure runs later and must attach with the codec this
    // pipeline was built for, not one the stream may show by then.
    g_object_set_data(G_OBJECT(element), "lvbridge-codec",
                      GINT_TO_POINTER(static_cast<int>(codec)));
    GstElement* src = gst_bin_get_by_name(GST_BIN(element), "src");
    if (src != nullptr) {
        GstCaps* caps = gst_caps_from_string(CapsFor(codec));
        // With block off, a push into a full queue returns at once instead of holding up the
        // thread that delivers the frames.
        g_object_set(src, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "max-bytes",
                     kQueueBytes, "block", FALSE, nullptr);
        // Newest frames go when the queue is full: the payloader then restarts at a key frame.
        g_object_set(src, "leaky-type", 1 /* upstream: drop the new buffer */, nullptr);
        gst_caps_unref(caps);
        gst_object_unref(src);
    }
    if (audio.Present()) {
        // A heap copy, since audio ends with this call; the element frees it when it is destroyed.
        // Without sound the key stays unset, which OnMediaConfigure takes as no audio.
        g_object_set_data_full(G_OBJECT(element), "lvbridge-audio", new AudioFormat(audio),
                               [](gpointer p) { delete static_cast<AudioFormat*>(p); });
        GstElement* asrc = gst_bin_get_by_name(GST_BIN(element), "asrc");
        if (asrc != nullptr) {
            GstCaps* caps = gst_caps_from_string(AudioCapsFor(audio).c_str());
            g_object_set(asrc, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME,
                         "max-bytes", kAudioQueueBytes, "block", FALSE, "leaky-type",
                         1 /* upstream: drop the new buffer */, nullptr);
            gst_caps_unref(caps);
            gst_object_unref(asrc);
        }
    }
    return element;
}

void OnUnprepared(GstRTSPMedia* media, gpointer user) {
    auto* stream = static_cast<DeviceStream*>(user);
    GstElement* element = gst_rtsp_media_get_element(media);
    GstElement* src = element != nullptr ? gst_bin_get_by_name(GST_BIN(element), "src") : nullptr;
    if (src != nullptr) {
        // Must come before the unref, while src is still held here. The video appsrc alone
        // identifies the pipeline, though Attach was given both.
        stream->Detach(GST_APP_SRC(src));
        gst_object_unref(src);
    }
    if (element != nullptr) gst_object_unref(element);
    BridgeLog("stream stopped path=%s", stream->Target().path.c_str());
}

void OnMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer user) {
    auto* stream = static_cast<DeviceStream*>(user);
    GstElement* element = gst_rtsp_media_get_element(media);
    GstElement* src = element != nullptr ? gst_bin_get_by_name(GST_BIN(element), "src") : nullptr;
    GstElement* asrc = element != nullptr ? gst_bin_get_by_name(GST_BIN(element), "asrc") : nullptr;
    if (src != nullptr) {
        const auto codec = static_cast<VideoCodec>(
            GPOINTER_TO_INT(g_object_get_data(G_OBJECT(element), "lvbridge-codec")));
        const auto* audio =
            static_cast<const AudioFormat*>(g_object_get_data(G_OBJECT(element), "lvbridge-audio"));
        stream->Attach(GST_APP_SRC(src), asrc != nullptr ? GST_APP_SRC(asrc) : nullptr, codec,
                       audio != nullptr ? *audio : AudioFormat());
        // Connected only after an Attach, so a media that was never attached causes no Detach and
        // no "stopped" line.
        g_signal_connect(media, "unprepared", G_CALLBACK(OnUnprepared), stream);
        gst_object_unref(src);
        BridgeLog("stream started path=%s audio=%s", stream->Target().path.c_str(),
                  AudioCodecName(audio != nullptr ? audio->codec : AudioCodec::None));
    }
    if (asrc != nullptr) gst_object_unref(asrc);
    if (element != nullptr) gst_object_unref(element);
}

// A device that gives no picture gets no media, without the library's complaint of an element
// it could not make; the request is marked unavailable for its answer (see
// MarkedUnavailable).
GstRTSPMedia* Construct(GstRTSPMediaFactory* factory, const GstRTSPUrl* url) {
    DeviceStream* stream = reinterpret_cast<BridgeFactory*>(factory)->stream;
    if (stream->WakeAndWaitForCodec(kCodecWaitMs) == VideoCodec::Unknown) {
        // The context is that of the request being handled on this thread; it is null when the
        // library is not handling one.
        GstRTSPContext* ctx = gst_rtsp_context_get_current();
        if (ctx != nullptr && ctx->client != nullptr) {
            g_object_set_data(G_OBJECT(ctx->client), kUnavailableKey, GINT_TO_POINTER(1));
        }
        BridgeLog("stream unavailable path=%s (no picture from the device)",
                  stream->Target().path.c_str());
        return nullptr;
    }
    return GST_RTSP_MEDIA_FACTORY_CLASS(bridge_factory_parent_class)->construct(factory, url);
}

void bridge_factory_class_init(BridgeFactoryClass* klass) {
    GST_RTSP_MEDIA_FACTORY_CLASS(klass)->create_element = CreateElement;
    GST_RTSP_MEDIA_FACTORY_CLASS(klass)->construct = Construct;
}

// Runs inside g_object_new; NewStreamFactory sets the real stream before anyone else gets the
// factory.
void bridge_factory_init(BridgeFactory* self) { self->stream = nullptr; }

}  // namespace

bool TakeUnavailableMark(GstRTSPClient* client) {
    if (client == nullptr || g_object_get_data(G_OBJECT(client), kUnavailableKey) == nullptr) {
        return false;
    }
    // Cleared on reading, so that one failure answers one request: after a mark the first call
    // returns true, the next false.
    g_object_set_data(G_OBJECT(client), kUnavailableKey, nullptr);
    return true;
}

std::string LaunchLineFor(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::H264:
            // config-interval=-1 repeats the parameter sets with every key frame, so a client that
            // joins a running shared media can start decoding at the next one.
            return "appsrc name=src ! h264parse config-interval=-1 ! "
                   "rtph264pay name=pay0 pt=96 config-interval=-1";
        case VideoCodec::H265:
            return "appsrc name=src ! h265parse config-interval=-1 ! "
                   "rtph265pay name=pay0 pt=96 config-interval=-1";
        case VideoCodec::Mpeg4:
            // The devices repeat the stream headers before every key frame themselves.
            return "appsrc name=src ! mpeg4videoparse ! rtpmp4vpay name=pay0 pt=96";
        default:
            // An empty line is how CreateElement learns that there is nothing to serve.
            return {};
    }
}

GstRTSPMediaFactory* NewStreamFactory(DeviceStream& stream) {
    auto* factory = static_cast<BridgeFactory*>(g_object_new(bridge_factory_get_type(), nullptr));
    factory->stream = &stream;
    GstRTSPMediaFactory* base = &factory->parent;
    // Clients of the same path share one pipeline, so the stream is attached once for all of them
    // rather than once per client.
    gst_rtsp_media_factory_set_shared(base, TRUE);
    // A shared media ends with its last client (so the device can be let go) and is built anew
    // for the next one.
    gst_rtsp_media_factory_set_eos_shutdown(base, FALSE);
    // RTP goes interleaved over the RTSP connection or by unicast UDP; multicast is not offered.
    gst_rtsp_media_factory_set_protocols(
        base, static_cast<GstRTSPLowerTrans>(GST_RTSP_LOWER_TRANS_TCP | GST_RTSP_LOWER_TRANS_UDP));
    g_signal_connect(base, "media-configure", G_CALLBACK(OnMediaConfigure), &stream);
    return base;
}

}  // namespace lvbridge
