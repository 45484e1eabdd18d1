// Signs live input messages the way the agent checks them: HMAC-SHA256, keyed with the
// session's 32-byte key, over the channel name, a line feed, the counter in decimal, a line
// feed and the batch text exactly as sent. Used by the page and by the node test alike.

const encoder = new TextEncoder();

function fromBase64(text) {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

function toBase64(bytes) {
  let raw = "";
  for (const b of new Uint8Array(bytes)) raw += String.fromCharCode(b);
  return btoa(raw);
}

// The session's key (standard Base64, as the agent hands it out) as a signing key.
export async function importKey(keyBase64) {
  return crypto.subtle.importKey("raw", fromBase64(keyBase64), { name: "HMAC", hash: "SHA-256" },
    false, ["sign"]);
}

// The signature in standard Base64 with padding. `counter` is a whole number (or a BigInt)
// and is written without leading zeros; `batch` is the JSON text of the batch.
export async function sign(key, channel, counter, batch) {
  const c = BigInt(counter);
  if (c < 0n) throw new RangeError("the counter cannot be negative");
  const text = channel + "\n" + c.toString(10) + "\n" + batch;
  return toBase64(await crypto.subtle.sign("HMAC", key, encoder.encode(text)));
}
