// The shell's own dialogs.
import { op } from './op'

export const shellOperations = {
  SaveAsDialog: op<[defaultName: string], string>(),
}
