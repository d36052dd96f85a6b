import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { App, backendAvailable, errorText, RequestCounter } from '../api/client'
import {
  keys,
  pushRecent,
  readEnum,
  readFlag,
  readInt,
  readRaw,
  readString,
  readStringList,
  recentVaultsCap,
  removeKey,
  writeFlag,
  writeJson,
  writeRaw,
} from '../lib/storage'
import { themePreferences, useThemeStore, type ThemePreference } from './theme'
import { useToastStore } from './toast'

export type DocsProvider = 'local' | 'google' | 'icloud'
export const docsProviders: readonly DocsProvider[] = ['local', 'google', 'icloud']
export const defaultFontFamily = 'var(--font-ui)'

/** The order the theme button cycles through. */
export const themeCycle: readonly ThemePreference[] = ['google', 'light', 'dark', 'system']

export function nextTheme(current: ThemePreference): ThemePreference {
  return themeCycle[(themeCycle.indexOf(current) + 1) % themeCycle.length]!
}

/** Every stored setting read with its guard, as the store starts with them. */
export function readStoredSettings() {
  return {
    theme: readEnum(keys.theme, themePreferences, 'system'),
    fontSize: readInt(keys.fontSize, 14),
    fontFamily: readString(keys.fontFamily, defaultFontFamily) || defaultFontFamily,
    textColor: readString(keys.textColor, ''),
    reduceTransparency: readFlag(keys.reduceTransparency, 'on', 'off'),
    openGoogleInNativeApp: readFlag(keys.openGoogleNative, 'on', 'off'),
    docsProvider: readEnum(keys.docsProvider, docsProviders, 'local'),
    whiteboardSignalingUrl: readString(keys.whiteboardSignalingUrl, ''),
    vaultPath: readRaw(keys.vault) ?? '',
    recentVaults: readStringList(keys.recentVaults, recentVaultsCap),
  }
}

/** Appearance settings, the open vault and its encryption state. */
export const useSettingsStore = defineStore('settings', () => {
  const stored = readStoredSettings()
  const theme = ref<ThemePreference>(stored.theme)
  const fontSize = ref(stored.fontSize > 0 ? stored.fontSize : 14)
  const fontFamily = ref(stored.fontFamily)
  const textColor = ref(stored.textColor)
  const reduceTransparency = ref(stored.reduceTransparency)
  const openGoogleInNativeApp = ref(stored.openGoogleInNativeApp)
  const docsProvider = ref<DocsProvider>(stored.docsProvider)
  const whiteboardSignalingUrl = ref(stored.whiteboardSignalingUrl)

  const vaultPath = ref('')
  const recentVaults = ref<string[]>(stored.recentVaults)
  const vaultLoading = ref(false)
  const hasEncryptionKey = ref(false)
  const vaultUnlocked = ref(false)
  const hasKeyBackup = ref(false)
  const encryptionChecked = ref(false)
  const encryptionState = computed<'setup' | 'locked' | 'unlocked'>(() =>
    !hasEncryptionKey.value ? 'setup' : vaultUnlocked.value ? 'unlocked' : 'locked',
  )

  const themeStore = useThemeStore()
  themeStore.setPreference(theme.value)
  watch(theme, (v) => {
    themeStore.setPreference(v)
    writeRaw(keys.theme, v)
  })
  watch(fontSize, (v) => writeRaw(keys.fontSize, String(v)))
  watch(fontFamily, (v) => writeRaw(keys.fontFamily, v))
  watch(textColor, (v) => writeRaw(keys.textColor, v))
  watch(reduceTransparency, (v) => writeFlag(keys.reduceTransparency, v, 'on', 'off'))
  watch(openGoogleInNativeApp, (v) => writeFlag(keys.openGoogleNative, v, 'on', 'off'))
  watch(docsProvider, (v) => writeRaw(keys.docsProvider, v))
  watch(whiteboardSignalingUrl, (v) => writeRaw(keys.whiteboardSignalingUrl, v))

  /** Writes the editor's style variables on `root`, and again whenever they change. */
  function applyEditorStyle(root: HTMLElement = document.documentElement): void {
    styledRoot = root
    root.style.setProperty('--editor-font-size', `${fontSize.value}px`)
    root.style.setProperty('--editor-font-family', fontFamily.value)
    if (textColor.value) root.style.setProperty('--editor-text-color', textColor.value)
    else root.style.removeProperty('--editor-text-color')
  }

  let styledRoot: HTMLElement | null = null
  watch([fontSize, fontFamily, textColor], () => {
    if (styledRoot) applyEditorStyle(styledRoot)
  })

  function rememberVault(path: string): void {
    writeRaw(keys.vault, path)
    recentVaults.value = pushRecent(recentVaults.value, path, recentVaultsCap)
    writeJson(keys.recentVaults, recentVaults.value)
  }

  function forgetRecentVault(path: string): void {
    recentVaults.value = recentVaults.value.filter((v) => v !== path)
    writeJson(keys.recentVaults, recentVaults.value)
    if (readRaw(keys.vault) === path) removeKey(keys.vault)
  }

  /** Opens `path` as the vault; true on success. */
  async function openVault(path: string): Promise<boolean> {
    try {
      await App.SetVaultPath(path)
    } catch (err) {
      useToastStore().error(errorText(err, "Couldn't open that folder as a vault"))
      return false
    }
    rememberVault(path)
    vaultPath.value = path
    return true
  }

  let loading: Promise<string> | null = null

  /**
   * The stored vault, else the back end's default vault, opened. Calls made
   * while one load runs share it.
   */
  function loadVaultPath(): Promise<string> {
    if (!backendAvailable()) return Promise.resolve('')
    if (loading) return loading
    vaultLoading.value = true
    loading = (async () => {
      try {
        let path = readRaw(keys.vault) ?? ''
        if (!path) {
          try {
            path = await App.GetDefaultVaultPath()
          } catch (err) {
            useToastStore().error(errorText(err, "Couldn't find the default vault folder"))
            return ''
          }
        }
        if (path && (await openVault(path))) return path
        return vaultPath.value
      } finally {
        vaultLoading.value = false
        loading = null
      }
    })()
    return loading
  }

  const encryptionChecks = new RequestCounter()

  async function refreshEncryption(): Promise<void> {
    if (!backendAvailable()) return
    const n = encryptionChecks.next()
    try {
      const [key, unlocked] = await Promise.all([App.HasEncryptionKey(), App.IsVaultUnlocked()])
      if (!encryptionChecks.isLatest(n)) return
      hasEncryptionKey.value = key
      vaultUnlocked.value = unlocked
      const backup = await App.HasKeyBackup()
      if (!encryptionChecks.isLatest(n)) return
      hasKeyBackup.value = backup
    } catch {
      // the button keeps its last state; the next check tries again
    } finally {
      if (encryptionChecks.isLatest(n)) encryptionChecked.value = true
    }
  }

  watch(vaultPath, () => void refreshEncryption())

  // The settings store starts loading the vault as soon as it exists.
  void loadVaultPath()

  return {
    theme,
    fontSize,
    fontFamily,
    textColor,
    reduceTransparency,
    openGoogleInNativeApp,
    docsProvider,
    whiteboardSignalingUrl,
    vaultPath,
    recentVaults,
    vaultLoading,
    hasEncryptionKey,
    vaultUnlocked,
    hasKeyBackup,
    encryptionChecked,
    encryptionState,
    applyEditorStyle,
    openVault,
    loadVaultPath,
    forgetRecentVault,
    refreshEncryption,
    cycleTheme: () => (theme.value = nextTheme(theme.value)),
  }
})
