// A WebRTC view of one lvbridge stream by WHEP: the offer goes with every candidate (no
// trickle), the answer comes back the same way; close() ends the session on the server too.

// Resolves when the connection has gathered its candidates, or after timeoutMs in any case.
function gathered(pc, timeoutMs) {
  return new Promise((resolve) => {
    if (pc.iceGatheringState === 'complete') return resolve();
    const timer = setTimeout(resolve, timeoutMs);
    pc.addEventListener('icegatheringstatechange', () => {
      if (pc.iceGatheringState === 'complete') {
        clearTimeout(timer);
        resolve();
      }
    });
  });
}

export class WhepError extends Error {
  constructor(status, reason) {
    super(reason);
    this.status = status;
  }
}

export class WhepPlayer {
  constructor(video, path) {
    this.video = video;
    this.path = path;
    this.pc = null;
    this.location = null;
    this.onfailed = null;  // called once when the connection is lost
  }

  async start() {
    const pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle' });
    this.pc = pc;
    pc.addTransceiver('video', { direction: 'recvonly' });
    pc.addTransceiver('audio', { direction: 'recvonly' });
    const stream = new MediaStream();
    pc.ontrack = (event) => {
      stream.addTrack(event.track);
      this.video.srcObject = stream;
    };
    pc.onconnectionstatechange = () => {
      if ((pc.connectionState === 'failed' || pc.connectionState === 'closed') && this.onfailed) {
        const f = this.onfailed;
        this.onfailed = null;
        f(new WhepError(0, 'connection ' + pc.connectionState));
      }
    };
    await pc.setLocalDescription(await pc.createOffer());
    await gathered(pc, 2000);
    const answer = await fetch('/whep' + this.path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/sdp' },
      body: pc.localDescription.sdp,
      credentials: 'same-origin',
    });
    const text = await answer.text();
    if (answer.status !== 201) throw new WhepError(answer.status, text.trim());
    this.location = answer.headers.get('Location');
    await pc.setRemoteDescription({ type: 'answer', sdp: text });
  }

  close() {
    this.onfailed = null;
    if (this.pc) this.pc.close();
    this.pc = null;
    if (this.location) {
      fetch(this.location, { method: 'DELETE', credentials: 'same-origin' }).catch(() => {});
    }
    this.location = null;
    this.video.srcObject = null;
  }
}
