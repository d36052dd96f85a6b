/** The optional unpacked clipper extension id: 32 lowercase letters, or empty for none. */
export function extensionIdProblem(id: string): string {
  const v = id.trim()
  if (!v || /^[a-z]{32}$/.test(v)) return ''
  return 'An extension id is 32 lowercase letters.'
}
