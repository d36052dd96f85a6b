// A stand-in for the diagram editor's page in browser tests: it speaks the
// embed protocol, ignores the first export request and answers the next one.
let exports = 0
const png =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj/HwADAgH/p+FUeQAAAABJRU5ErkJggg=='
window.addEventListener('message', (event) => {
  const msg = JSON.parse(event.data)
  if (msg.action === 'load') parent.postMessage(JSON.stringify({ event: 'load', xml: msg.xml }), '*')
  if (msg.action === 'export' && exports++ > 0) parent.postMessage(JSON.stringify({ event: 'export', data: png }), '*')
})
parent.postMessage(JSON.stringify({ event: 'init' }), '*')
