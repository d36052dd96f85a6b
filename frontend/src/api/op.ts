/** A typed placeholder: only the key matters at run time. */
export interface Op<A extends unknown[], R> {
  readonly args?: A
  readonly result?: R
}

/**
 * Declares one bound operation with its positional arguments and its result.
 * The operations check reads these declarations and compares them with the
 * argument and result types the back end publishes.
 */
export function op<A extends unknown[], R>(): Op<A, R> {
  return {}
}

/** The intersection of the members of a union: the one type of tables composed from several. */
export type UnionToIntersection<U> = (U extends unknown ? (u: U) => void : never) extends (i: infer I) => void ? I : never
