// Listens on the discovery group (239.255.255.250:3702 on loopback) and writes one line per
// message heard, "ACTION ENDPOINT", to the file named by OUT, until it is ended.
'use strict';
const dgram = require('node:dgram');
const fs = require('node:fs');
const xml2js = require('xml2js');

const out = process.env.OUT;
const socket = dgram.createSocket({type: 'udp4', reuseAddr: true});
const strip = {tagNameProcessors: [xml2js.processors.stripPrefix], explicitArray: false};
socket.on('message', (msg) => {
  xml2js.parseString(msg.toString(), strip, (err, doc) => {
    if (err || !doc || !doc.Envelope) return;
    const action = (doc.Envelope.Header && doc.Envelope.Header.Action) || '';
    const body = doc.Envelope.Body || {};
    const kind = body.Hello || body.Bye || body.Probe;
    const address = kind && kind.EndpointReference ? kind.EndpointReference.Address : '';
    fs.appendFileSync(out, `${String(action).split('/').pop()} ${address}\n`);
  });
});
// Bound to the group's address: it hears what is sent to the group, and a unicast probe to
// 127.0.0.1:3702 reaches only the bridge.
socket.bind(3702, '239.255.255.250', () => {
  socket.addMembership('239.255.255.250', '127.0.0.1');
  fs.appendFileSync(out, 'listening\n');
});
process.on('SIGTERM', () => process.exit(0));
