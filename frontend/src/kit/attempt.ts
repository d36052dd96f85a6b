import { errorText } from '../api/client'
import { useToastStore } from '../stores/toast'

/** Runs one action of a view: a toast with the back end's text (or `failure`) when it fails, `success` when given and it works. */
export async function attempt(action: () => Promise<unknown>, failure: string, success?: string): Promise<boolean> {
  const toast = useToastStore()
  try {
    await action()
    if (success) toast.success(success)
    return true
  } catch (err) {
    toast.error(errorText(err, failure))
    return false
  }
}
