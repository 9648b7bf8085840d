// The studio server's HTTP interface: every answer is JSON, every refusal an
// ApiError whose message a person can act on.

export class ApiError extends Error {
  constructor(status, message, data = null) {
    super(message);
    this.status = status;
    this.data = data;
  }
}

function explain(status, words) {
  switch (status) {
    case 401:
      return 'Not signed in to the studio: open the address that qorfx-studio printed (the one with ?token=).';
    case 403:
      return words ? `Refused: ${words}` : 'Refused by the studio server.';
    case 409:
      return words || 'The studio is busy with another request.';
    case 413:
      return words ? `Too large: ${words}` : 'The file is larger than the studio server accepts (see its --max-body).';
    default:
      return words || `The studio server answered ${status}.`;
  }
}

export async function api(path, { method = 'GET', body, raw = false } = {}) {
  const init = { method, credentials: 'same-origin', headers: {} };
  if (body !== undefined) {
    if (raw) {
      init.body = body;
      init.headers['Content-Type'] = 'application/octet-stream';
    } else {
      init.body = typeof body === 'string' ? body : JSON.stringify(body);
      init.headers['Content-Type'] = 'application/json';
    }
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch (e) {
    throw new ApiError(0, 'The studio server does not answer. Is qorfx-studio still running?');
  }
  const text = await res.text();
  let data = null;
  if (text) {
    try {
      data = JSON.parse(text);
    } catch (e) {
      data = null;
    }
  }
  if (!res.ok) {
    const words = data && typeof data.error === 'string' ? data.error : text.trim();
    throw new ApiError(res.status, explain(res.status, words), data);
  }
  return data;
}
