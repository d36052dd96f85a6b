// The start of a window driver for the Google document workspace: it
// records policy violations and switches the notes view to Google Docs.
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(`${e.violatedDirective} ${e.sample}`));
if (localStorage.getItem('zedizedu-docs-provider') !== 'google') {
  localStorage.setItem('zedizedu-docs-provider', 'google');
  location.reload();
  await shot.sleep(60000);
}
