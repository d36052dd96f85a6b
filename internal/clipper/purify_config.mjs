// DOMPurify set to the clip sanitizer's allow-list, shared by the
// cross-check (sanitize_purify.test.mjs) and the benchmark that times it
// (bench/clip_sanitize_purify.mjs).

export const ALLOWED_TAGS = ['p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'pre', 'hr', 'div', 'article',
  'section', 'main', 'figure', 'figcaption', 'ul', 'ol', 'li', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'a', 'em',
  'strong', 'b', 'i', 'u', 's', 'del', 'code', 'span', 'sup', 'sub', 'br', 'img']
export const DROPPED = ['script', 'style', 'iframe', 'object', 'embed', 'form', 'input', 'svg', 'math', 'head',
  'noscript', 'template', 'textarea', 'select', 'button', 'option', 'audio', 'video', 'canvas', 'applet', 'base',
  'link', 'meta', 'frame', 'frameset', 'marquee', 'portal']
export const CONFIG = {
  ALLOWED_TAGS,
  ALLOWED_ATTR: ['href', 'src', 'alt', 'title', 'class'],
  FORBID_CONTENTS: DROPPED,
  KEEP_CONTENT: true,
  ALLOWED_URI_REGEXP: /^(?:https?|mailto|cid):/i,
}
// DOMPurify parses a whole document. The clip goes in as the body of a
// standards-mode one, so that it is read as our parser reads a fragment of
// a body: without a doctype a <table> would not close a <p> (quirks), a
// leading <title> would go to a head, and a <frameset> would replace the
// body.
export const DOCUMENT = '<!DOCTYPE html><body>'
