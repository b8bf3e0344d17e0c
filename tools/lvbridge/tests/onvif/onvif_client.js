// lvbridge as ONVIF cameras, seen by the `onvif` npm package (a client this project did not
// write): discovery, connect, profiles, stream and snapshot URIs; then the refusals, by hand.
// Environment: HTTP_PORT, VIEWER, VIEWER_PASSWORD, MAIN_SIZE, SUB_SIZE, LVBRIDGE_PID, RESULT
// (a file the stream and snapshot URIs are written to, for ffprobe).
'use strict';
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const onvif = require('onvif');

const port = Number(process.env.HTTP_PORT);
const user = process.env.VIEWER;
const password = process.env.VIEWER_PASSWORD;
let failures = 0;
let passed = 0;

async function check(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`ok ${name}`);
  } catch (e) {
    failures++;
    console.log(`FAILED ${name}: ${e && e.stack ? e.stack : e}`);
  }
}

const promise = (fn) => new Promise((resolve, reject) =>
  fn((err, value) => (err ? reject(err) : resolve(value))));

function post(path, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({host: '127.0.0.1', port, path, method: 'POST',
                              headers: {'Content-Type': 'application/soap+xml', ...headers}},
      (res) => {
        let data = '';
        res.on('data', (c) => { data += c; });
        res.on('end', () => resolve({status: res.statusCode, body: data}));
      });
    req.on('error', reject);
    req.end(body);
  });
}

function token(nonce, created, pass = password) {
  const digest = crypto.createHash('sha1')
      .update(Buffer.concat([nonce, Buffer.from(created), Buffer.from(pass)])).digest('base64');
  return '<Security xmlns="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd">' +
      `<UsernameToken><Username>${user}</Username>` +
      '<Password Type="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest">' +
      `${digest}</Password><Nonce>${nonce.toString('base64')}</Nonce>` +
      '<Created xmlns="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd">' +
      `${created}</Created></UsernameToken></Security>`;
}

function envelope(header, body) {
  return '<?xml version="1.0"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope">' +
      (header ? `<s:Header>${header}</s:Header>` : '') + `<s:Body>${body}</s:Body></s:Envelope>`;
}

const getProfiles = '<GetProfiles xmlns="http://www.onvif.org/ver10/media/wsdl"/>';
const mediaPath = '/onvif/yard/1/media_service';

function peakMemoryKb() {
  const status = fs.readFileSync(`/proc/${process.env.LVBRIDGE_PID}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+)/.exec(status)[1]);
}

async function main() {
  let cams = [];
  await check('discovery finds one camera per channel', async () => {
    cams = await promise((cb) => onvif.Discovery.probe({timeout: 4000, resolve: true, device: 'lo'}, cb));
    const paths = cams.map((c) => `${c.hostname}:${c.port}${c.path}`).sort();
    assert.deepEqual(paths, [`127.0.0.1:${port}/onvif/gone/1/device_service`,
                             `127.0.0.1:${port}/onvif/yard/1/device_service`,
                             `127.0.0.1:${port}/onvif/yard/2/device_service`]);
  });

  await check('a unicast probe gets a match per camera', async () => {
    const dgram = require('node:dgram');
    const xml2js = require('xml2js');
    const id = `uuid:${crypto.randomUUID()}`;
    const probe = '<?xml version="1.0"?><e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope" ' +
        'xmlns:w="http://schemas.xmlsoap.org/ws/2004/08/addressing" ' +
        'xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" xmlns:dn="http://www.onvif.org/ver10/network/wsdl">' +
        `<e:Header><w:MessageID>${id}</w:MessageID><w:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>` +
        '<w:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action></e:Header>' +
        '<e:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></e:Body></e:Envelope>';
    const socket = dgram.createSocket('udp4');
    const matches = [];
    socket.on('message', (msg) => {
      xml2js.parseString(msg.toString(), {tagNameProcessors: [xml2js.processors.stripPrefix], explicitArray: false},
        (err, doc) => {
          if (!err && doc.Envelope.Header.RelatesTo === id) {
            matches.push(doc.Envelope.Body.ProbeMatches.ProbeMatch.XAddrs);
          }
        });
    });
    await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
    socket.send(probe, 3702, '127.0.0.1');
    const deadline = Date.now() + 20000;
    while (matches.length < 3 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    socket.close();
    assert.deepEqual(matches.sort(), [`http://127.0.0.1:${port}/onvif/gone/1/device_service`,
                                      `http://127.0.0.1:${port}/onvif/yard/1/device_service`,
                                      `http://127.0.0.1:${port}/onvif/yard/2/device_service`]);
  });

  let uris = {};
  await check('the camera connects with the account and tells its profiles', async () => {
    const cam = new onvif.Cam({hostname: '127.0.0.1', port, path: '/onvif/yard/1/device_service',
                               username: user, password, autoconnect: false, timeout: 30000});
    await promise((cb) => cam.connect(cb));
    const info = await promise((cb) => cam.getDeviceInformation(cb));
    assert.equal(info.manufacturer, 'LiveView');
    assert.equal(info.model, 'IPC');
    assert.equal(info.serialNumber, 'yard-1');
    assert.equal(cam.profiles.length, 2);
    const [main, sub] = cam.profiles;
    const size = (p) => `${p.videoEncoderConfiguration.resolution.width}x${p.videoEncoderConfiguration.resolution.height}`;
    assert.equal(main.videoEncoderConfiguration.encoding, 'H264');
    assert.equal(size(main), process.env.MAIN_SIZE);
    assert.equal(size(sub), process.env.SUB_SIZE);
    assert.ok(main.videoEncoderConfiguration.rateControl.frameRateLimit > 0);
    const stream = await promise((cb) => cam.getStreamUri({protocol: 'RTSP', profileToken: main.$.token}, cb));
    const subStream = await promise((cb) => cam.getStreamUri({protocol: 'RTSP', profileToken: sub.$.token}, cb));
    const snapshot = await promise((cb) => cam.getSnapshotUri({profileToken: main.$.token}, cb));
    assert.match(stream.uri, /^rtsp:\/\/127\.0\.0\.1:\d+\/yard\/1$/);
    assert.match(subStream.uri, /^rtsp:\/\/127\.0\.0\.1:\d+\/yard\/1\/sub$/);
    assert.equal(snapshot.uri, `http://127.0.0.1:${port}/onvif/snapshot/yard/1`);
    uris = {stream: stream.uri, snapshot: snapshot.uri};
  });
  fs.writeFileSync(process.env.RESULT, `${uris.stream || ''}\n${uris.snapshot || ''}\n`);

  await check('a device that gives no picture is shown plainly, and not waited for again', async () => {
    const waits = () => (fs.readFileSync(process.env.BRIDGE_ERR, 'utf8').match(/onvif no picture path=\/gone\//g) || []).length;
    const cam = new onvif.Cam({hostname: '127.0.0.1', port, path: '/onvif/gone/1/device_service',
                               username: user, password, autoconnect: false, timeout: 60000});
    await promise((cb) => cam.connect(cb));
    assert.equal(cam.profiles.length, 2);
    const res = cam.profiles[0].videoEncoderConfiguration.resolution;
    assert.equal(`${res.width}x${res.height}`, '352x288');
    const waited = waits();
    assert.ok(waited >= 1, `${waited} waits`);  // given up on once (twice if asked at once)
    await promise((cb) => cam.getProfiles(cb));
    await promise((cb) => cam.getVideoSources(cb));
    assert.equal(waits(), waited);
  });

  await check('a wrong password is refused', async () => {
    const cam = new onvif.Cam({hostname: '127.0.0.1', port, path: '/onvif/yard/1/device_service',
                               username: user, password: password + 'x', autoconnect: false, timeout: 30000});
    await assert.rejects(promise((cb) => cam.connect(cb)));
  });

  await check('without credentials only the clock answers', async () => {
    const clock = await post('/onvif/device_service',
        envelope('', '<GetSystemDateAndTime xmlns="http://www.onvif.org/ver10/device/wsdl"/>'));
    assert.equal(clock.status, 200);
    assert.match(clock.body, /UTCDateTime/);
    const profiles = await post(mediaPath, envelope('', getProfiles));
    assert.equal(profiles.status, 401);
    assert.match(profiles.body, /ter:NotAuthorized/);
    assert.doesNotMatch(profiles.body, /Profiles/);
  });

  await check('a nonce is taken once and a stale token never', async () => {
    const nonce = crypto.randomBytes(16);
    const fresh = token(nonce, new Date().toISOString());
    const first = await post(mediaPath, envelope(fresh, getProfiles));
    assert.equal(first.status, 200, first.body);
    const replay = await post(mediaPath, envelope(fresh, getProfiles));
    assert.equal(replay.status, 400);
    assert.match(replay.body, /ter:NotAuthorized/);
    const stale = await post(mediaPath, envelope(
        token(crypto.randomBytes(16), new Date(Date.now() - 3600e3).toISOString()), getProfiles));
    assert.equal(stale.status, 400);
    assert.match(stale.body, /ter:NotAuthorized/);
    const wrong = await post(mediaPath, envelope(
        token(crypto.randomBytes(16), new Date().toISOString(), 'not-it'), getProfiles));
    assert.equal(wrong.status, 400);
  });

  await check('malformed and deeply nested documents get a SOAP fault', async () => {
    for (const body of ['<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body>',
                        envelope('', '<a>'.repeat(20000)),
                        '\u0000\u0001 not xml']) {
      const r = await post('/onvif/device_service', body);
      assert.equal(r.status, 400);
      assert.match(r.body, /ter:WellFormed/);
    }
  });

  // Sends a 100 MB body (headers first; with expect, waits for the go-ahead as large uploads
  // do). Resolves with the answer's status (0: none) and the bytes of body sent before the close.
  const bigPost = (expect) => new Promise((resolve) => {
    const size = 100 * 1024 * 1024;
    const chunk = Buffer.alloc(1024 * 1024, 0x3c);
    let sent = 0;
    let head = '';
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.write(`POST /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1\r\n` +
                   `Content-Type: application/soap+xml\r\nContent-Length: ${size}\r\n` +
                   (expect ? 'Expect: 100-continue\r\n' : '') + '\r\n');
      if (!expect) pump();
    });
    const pump = () => {
      while (sent < size && !socket.destroyed) {
        sent += chunk.length;
        if (!socket.write(chunk)) return socket.once('drain', pump);
      }
    };
    socket.on('data', (d) => {
      head += d.toString('latin1');
      if (/^HTTP\/1\.1 100/.test(head)) {
        head = '';
        pump();
      } else if (/^HTTP\/1\.[01] \d+/.test(head)) {
        socket.destroy();
      }
    });
    socket.on('error', () => {});
    socket.on('close', () => {
      const m = /^HTTP\/1\.[01] (\d+)/.exec(head);
      resolve({status: m ? Number(m[1]) : 0, sent, size});
    });
  });

  await check('a 100 MB body is refused with bounded memory', async () => {
    const before = peakMemoryKb();
    const asked = await bigPost(true);
    assert.equal(asked.status, 413);
    assert.equal(asked.sent, 0);
    // Pushed without asking: refused before it is all taken (the answer may be lost to the
    // reset of the unread rest), and the bridge holds none of it.
    const pushed = await bigPost(false);
    assert.ok(pushed.status === 413 || (pushed.status === 0 && pushed.sent < pushed.size),
              JSON.stringify(pushed));
    const grown = peakMemoryKb() - before;
    assert.ok(grown < 32 * 1024, `peak memory grew by ${grown} kB`);
    const clock = await post('/onvif/device_service',
        envelope('', '<GetSystemDateAndTime xmlns="http://www.onvif.org/ver10/device/wsdl"/>'));
    assert.equal(clock.status, 200);
  });

  console.log(`${passed} passed, ${failures} failed`);
  process.exit(failures === 0 ? 0 : 1);
}

main();
