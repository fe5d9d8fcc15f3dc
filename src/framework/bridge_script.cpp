/*
 * Returns the page script, injected by make_content_manager, that defines window.__VORN__. invoke
 * posts {cmd, args} as JSON to the vorn message handler and decodes the '1'/'0'-prefixed reply.
 * listen and dispatch keep all listeners inside the page.
 */
#include "framework/bridge.hpp"

namespace framework {

const char* bridge_script()
{
    // The early return makes a second injection a no-op, and the property is frozen, non-writable
    // and non-configurable, so page code cannot replace it. dispatch hands the first listener the
    // original payload and every later one a structuredClone, so three listeners cost two clones.
    // A throwing listener is logged and the rest still run.
    return R"JS((() => {
  if (window.__VORN__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vorn;
  const listeners = new Map();
  let nextListener = 1;
  function invoke(command, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return handler.postMessage(message).then((reply) => {
      const value = JSON.parse(reply.slice(1));
      if (reply[0] === '1') return value;
      throw value;
    });
  }
  function listen(event, callback) {
    const id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, callback);
    return Promise.resolve(() => {
      const set = listeners.get(event);
      if (set) set.delete(id);
    });
  }
  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
  }
  function emitTo(label, event, payload) {
    return invoke('plugin:event|emit_to', { target: label, event, payload: payload === undefined ? null : payload });
  }
  // A batch of events: an array of [name, payload]. Each listener gets its own copy.
  function dispatch(batch) {
    for (const [event, payload] of batch) {
      const set = listeners.get(event);
      if (!set) continue;
      let first = true;
      for (const callback of Array.from(set.values())) {
        try {
          callback(first ? payload : structuredClone(payload));
        } catch (error) {
          console.error(error);
        }
        first = false;
      }
    }
  }
  Object.defineProperty(window, '__VORN__', {
    value: Object.freeze({ invoke, listen, emit, emitTo, _dispatch: dispatch }),
    configurable: false,
    writable: false,
  });
})();
)JS";
}

} // namespace framework
