/** True for the back end's answer of a service that did not start ("… is unavailable in this session"). */
export function isUnavailable(text: string): boolean {
  return text.endsWith(' is unavailable in this session')
}
