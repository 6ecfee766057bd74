// The video helper's parts, one file a job: its words to the panel (Words), the pictures
// into the shared memory (Pictures), the stream's bus and faults (Faults), a camera's
// stream (Live), the panel's words in (PanelWords), review (Review) and clips (Clip).
// Their state is the process's own: one stream, one pipeline, one main loop.
#pragma once

#include "FrameShare.h"
#include "HelperWords.h"
#include "Hex.h"
#include "Landing.h"
#include "Recorder.h"
#include "Sandbox.h"
#include "SteadyClock.h"
#include "VideoAddress.h"

#include <gio/gio.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace helper {

using video::FromHex;

inline constexpr int kSnapshotFd = 5;  // the snapshot memory, as the panel hands it
inline constexpr int kSpareFiles = 6;  // the socket the recordings' files come on, as the panel hands it
inline constexpr int kHandedFirst = 6;  // a clip's or a repair's files, as the panel hands them (the 6th on)

// The process's run (main).
extern GMainLoop* g_loop;
extern GstElement* g_pipeline;
extern video::Recorder* g_recorder;  // the recordings' keeper, when the panel hands files
extern bool g_review;                // playing a recording back (Review)
extern bool g_probe;                 // asking the camera only (Live)

// Words.
using zelk::NowUs;
void Say(const std::string& line);
void SayFrame(int slot, std::uint64_t seq);
void SayFault(video::Fault fault, const std::string& name = {});
void ProbeAnswered();
extern int g_framePipe;
extern std::atomic<bool> g_framesGone;

// Pictures.
extern void* g_share;
extern int g_nextSlot;
extern std::uint64_t g_written[video::kSlots];
extern std::mutex g_fitLock;
extern int g_sourceW, g_sourceH, g_boxW, g_boxH;
extern std::atomic<bool> g_snapshotWanted;
extern std::atomic<bool> g_refitDue;
void ApplyFit();
void Refit();
void WatchScaler(GstElement* bin);
void TakeSnapshot(GstSample* sample, int width, int height);
GstFlowReturn Deliver(GstSample* sample);
GstFlowReturn OnSample(GstAppSink* sink, gpointer);
GstFlowReturn OnPreroll(GstAppSink* sink, gpointer);
void Attach(GstElement* pipeline);
// A recording's streams (Review, Clip).
std::string PadMedia(GstPad* pad);
bool RecordedPicture(const std::string& media);
void LinkDecoding(GstElement* pipeline, GstPad* pad, const std::string& chain, bool picture);
bool MapShare();

// Faults.
extern const video::VideoAddress* g_address;
extern bool g_tcpOnly;
extern std::atomic<bool> g_certificateRefused;
bool ConnectionRefused(const std::string& host, int port);
gboolean OnBadCertificate(GstElement*, GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags, gpointer);
video::Fault FaultOf(const GError* error);
gboolean OnBus(GstBus*, GstMessage* message, gpointer data);

// Live.
std::string BestDecoder(const char* caps);
const char* RecordCaps(video::Codec codec);
std::string DecodeChain(video::Codec codec, bool withDepayloader);
void OnPadAdded(GstElement*, GstPad* pad, gpointer data);
struct LiveArgs {
  std::string address, sandbox, ca;
  bool tcp = false, auth = false, record = false;  // record: the segments' files come on descriptor 6
  int jitter = 0;
  long segmentS = 600;
  unsigned long long segmentBytes = video::Recorder::kMostSegmentBytes;
};
int RunLive(const LiveArgs& a, int argc, char** argv);

// PanelWords.
gboolean OnPanelSays(GIOChannel* channel, GIOCondition condition, gpointer);
void FinishRecording(video::Recorder& recorder);
bool ReadCredentials(std::string& user, std::string& password);
bool EnterWalls(const std::string& sandbox, const std::function<void(video::SandboxPlan&)>& allow);
void MakeLoop(GstElement* pipeline);

// Review.
extern bool g_reviewEnded;
extern bool g_prerolled;
extern std::int64_t g_seekWaiting;
extern video::Landing* g_landing;
void SeekTo(std::uint64_t ns);
void HandRows(const std::string& csvPath);
int Review(const std::string& file, const std::string& sandbox, int argc, char** argv);

// Clip (and the repair of a recording a kill cut off).
int Repair(const std::string& folder, const std::vector<std::string>& names, const std::string& sandbox, int argc, char** argv);
int Clip(const std::string& file, std::int64_t fromUs, std::int64_t toUs, const std::string& out, const std::string& sandbox, int argc,
         char** argv);

}  // namespace helper
