import { Loader2, Sparkles, Square, Volume2 } from 'lucide-react';
import { translate } from '../lib/i18n';
import { SpeechService, stopSpeaking, useSpeaking, type SpeechEngine } from '../lib/speech';
import { showToast } from '../lib/toast';
import { toErrorInfo } from '../lib/core';

export function SpeakButton({ text, size = 16 }: { text: string; size?: number }) {
  const speaking = useSpeaking((s) => s.speaking);
  const loading = useSpeaking((s) => s.loading);
  const button = (engine: SpeechEngine) => {
    const active = speaking?.text === text && speaking.engine === engine;
    const label = active ? translate('停止朗读') : engine === 'ai' ? translate('AI 朗读') : translate('朗读');
    return (
      <button
        type="button"
        className={`icon-btn speak-btn${active ? ' on' : ''}`}
        aria-label={label}
        title={label}
        onClick={() => {
          if (active) {
            stopSpeaking();
            return;
          }
          SpeechService.speak(text, engine).catch((e) => showToast(toErrorInfo(e).message, { kind: 'err' }));
        }}
      >
        {active && engine === 'ai' && loading ? (
          <Loader2 size={size} className="spin" />
        ) : active ? (
          <Square size={size} />
        ) : engine === 'ai' ? (
          <Sparkles size={size} />
        ) : (
          <Volume2 size={size} />
        )}
      </button>
    );
  };
  return (
    <span className="speak-pair">
      {button('system')}
      {button('ai')}
    </span>
  );
}
